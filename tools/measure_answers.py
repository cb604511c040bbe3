#!/usr/bin/env python3
"""Measures the answers on a store built from tools/gen_bank_csv.py files.

    tools/measure_answers.py --home HOME_DIR --truth DIR/truth.csv [--kiru build/kiru]

Runs the spending analysis, the forecast, a budget month and two questions on the
store under HOME_DIR (imported with tools/import_csv.sh) and compares them with
the ground truth the generator wrote: how many seed-chain rows carry the seed's
category, how many rows of local merchants carry a wrong category or a seed
merchant's name, each month's income beside the file's income credits, the
income sources the analysis detected, and whether the two spending figures of one
analysis answer agree. Prints a report;
--json also writes the figures as JSON.

For a household written with gen_bank_csv.py --household (its truth has a "flow"
column and a truth.json beside it) it reports instead: each month's expenses and
income against the truth (and the worst full month), the subscriptions answer,
the cancellable subscriptions and the "Cancel ..." suggestions against the true
subscriptions (rows that are none, true ones missed, true ones listed twice), the
"Upcoming bills" answer against the true rent, bills and subscriptions likewise, the salary's monthly amount, local rows given a seed merchant,
seed-chain rows with the seed's category, and whether a second analysis of the
same store gives the first one's figures.

    tools/measure_answers.py --descriptions tools/non_merchant_descriptions.txt

imports each line of the file (descriptions of no merchant: rent, HOA, tuition,
pay, transfers, fees) as one charge into a fresh store and reports how many rows
the categoriser's merchant pass files under a merchant profile, and the
categories given.
"""
import argparse
import collections
import csv
import json
import os
import sqlite3
import subprocess
import sys

UNCOUNTED = {"Tax", "Income", "Investments", "Loan & Debt", "Uncategorized", "Transfers & Fees"}


def invoke(kiru, home, command, args=None):
    env = dict(os.environ, HOME=home)
    out = subprocess.run([kiru, "invoke", command, json.dumps(args or {})], env=env,
                         capture_output=True, text=True)
    if out.returncode != 0:
        return {"error": out.stderr.strip().splitlines()[-1:] or [""]}
    return json.loads(out.stdout)


def money(text):
    try:
        return float(str(text).lstrip("$"))
    except ValueError:
        return 0.0


def key_of(account, date, amount, description):
    return (account, date, f"{float(amount):.2f}", description.strip())


def load_store(home):
    db = sqlite3.connect(os.path.join(home, ".kiru", "teller_cache.db"))
    rows = db.execute("SELECT t.account_id, t.date, t.amount, t.description, "
                      "COALESCE(NULLIF(i.category, ''), 'Uncategorized') FROM transactions t "
                      "LEFT JOIN transaction_intelligence i ON i.tx_id = t.id").fetchall()
    db.close()
    stored = collections.defaultdict(list)
    for account, date, amount, description, category in rows:
        stored[key_of(account, date, amount, description)].append(category)
    return stored, len(rows)


def summarize(value, depth=0):
    """The value with long lists cut to their length and three items."""
    if isinstance(value, list):
        return {"count": len(value), "first": [summarize(v, depth + 1) for v in value[:3]]} if len(value) > 3 \
            else [summarize(v, depth + 1) for v in value]
    if isinstance(value, dict):
        return {k: summarize(v, depth + 1) for k, v in value.items()} if depth < 4 else "{...}"
    return value


def snapshot_merchants(home):
    """(account, date, amount, description) -> display names of the classified snapshot."""
    db = sqlite3.connect(os.path.join(home, ".kiru", "teller_cache.db"))
    txs = {i: (a, d, am, de) for i, a, d, am, de in
           db.execute("SELECT id, account_id, date, amount, description FROM transactions")}
    row = db.execute("SELECT payload_json FROM classified_snapshot").fetchone()
    db.close()
    out = collections.defaultdict(list)
    if not row:
        return out

    def walk(value):
        if isinstance(value, dict):
            if "id" in value and "name" in value and value["id"] in txs:
                a, d, am, de = txs[value["id"]]
                out[key_of(a, d, am, de)].append(value["name"])
            for v in value.values():
                walk(v)
        elif isinstance(value, list):
            for v in value:
                walk(v)
    walk(json.loads(row[0]))
    return out


def matches_any(name, names):
    up = str(name).upper()
    return any(n.upper() in up or up in n.upper() for n in names if n)


def plain(text):
    """Upper case with only letters, digits and single blanks."""
    return " ".join("".join(c if c.isalnum() else " " for c in str(text).upper()).split())


def truth_merchants(truth, keep):
    """Merchant -> the plain texts of its descriptions, for the truth rows `keep` takes."""
    out = collections.defaultdict(set)
    for r in truth:
        if r["merchant"] and keep(r):
            out[r["merchant"]].add(plain(r["description"]))
    return out


def merchants_named(name, merchants):
    """The truth merchants an answer's row names: by the merchant's name, or a row
    name that one of its descriptions begins with or holds."""
    row = plain(name)
    if not row:
        return []
    return [m for m, descriptions in merchants.items()
            if plain(m) in row or row in plain(m) or any(row in d for d in descriptions)]


def against_truth(names, merchants, label):
    """Rows of an answer set against the true merchants: the rows that name none
    (not_{label}), the true merchants no row names (missed), those named by more
    than one row (duplicates)."""
    named = {n: merchants_named(n, merchants) for n in names}
    seen = collections.Counter(m for ms in named.values() for m in set(ms))
    return {"rows": list(names), "count": len(names),
            f"not_{label}": [n for n, ms in named.items() if not ms],
            "missed": sorted(m for m in merchants if seen[m] == 0),
            "duplicates": sorted(m for m, c in seen.items() if c > 1)}


def profile_figures(home, truth):
    """Local-merchant rows the snapshot names after a seed merchant; seed-chain rows with the seed's category."""
    figures = {}
    seed_names = {r["seed_chain"] for r in truth if r["seed_chain"]}
    merchants = snapshot_merchants(home)
    stored, _ = load_store(home)
    local = local_seeded = seed_rows = seed_right = 0
    seeded = collections.Counter()
    for r in truth:
        k = key_of(r["account"], r["date"], r["amount"], r["description"])
        if r["kind"] in ("purchase", "refund", "subscription", "bill", "rent"):
            if r["seed_chain"]:
                cats = stored.get(k)
                seed_rows += 1
                seed_right += bool(cats) and cats.pop() == r["true_category"]
            else:
                local += 1
                got = merchants.get(k, [])
                if got and got[0] in seed_names:
                    local_seeded += 1
                    seeded[(r["merchant"], got[0])] += 1
    figures["local_rows_with_seed_merchant"] = {"rows": local, "seeded": local_seeded,
                                                "worst": [list(k) + [n] for k, n in seeded.most_common(6)]}
    figures["seed_chain_rows_with_seed_category"] = {"rows": seed_rows, "seed_category": seed_right,
                                                     "share": round(seed_right / seed_rows, 4) if seed_rows else None}
    return figures


def household(a, home, truth, facts):
    figures = {}
    first = invoke(a.kiru, home, "teller_smart_analyze")
    analysis = invoke(a.kiru, home, "teller_smart_analyze")
    months = analysis.get("monthly_summaries", {})
    want = collections.defaultdict(lambda: {"expenses": 0.0, "income": 0.0})
    for r in truth:
        amount = float(r["amount"])
        if r["flow"] == "expense":
            want[r["date"][:7]]["expenses"] -= amount
        elif r["flow"] == "income":
            want[r["date"][:7]]["income"] += amount
    start, end = facts["start"], facts["end"]
    rows, worst = [], {"expenses": 0.0, "income": 0.0}
    for m in sorted(set(want) | set(months)):
        full = m > start[:7] or start[8:] == "01"
        full = full and m < end[:7]
        got = months.get(m, {})
        row = {"month": m, "full": full}
        for k in ("expenses", "income"):
            t, g = round(want[m][k], 2), float(got.get(k, 0.0))
            off = (g - t) / t * 100 if t else (0.0 if g == 0 else 100.0)
            row[k] = [g, t, round(off, 2)]
            if full:
                worst[k] = max(worst[k], abs(off))
        rows.append(row)
    figures["months"] = rows
    figures["worst_full_month_off_pct"] = {k: round(v, 2) for k, v in worst.items()}

    answer = invoke(a.kiru, home, "teller_chat", {"query": "Show my subscriptions"})
    text = json.dumps(answer)
    table = [line.split("|")[1].strip() for line in text.replace("\\n", "\n").split("\n")
             if line.startswith("| ") and not line.startswith("| Service")]
    scen = invoke(a.kiru, home, "simulator_scenarios")
    cancels = [s.get("label", "") for s in scen.get("suggested_scenarios", []) if str(s.get("label", "")).startswith("Cancel")]
    cancellable = [c.get("display_name") or c.get("merchant") for c in scen.get("cancellable_subscriptions", [])]
    true_subs = truth_merchants(truth, lambda r: r.get("subscription") == "1")
    figures["subscriptions_answer"] = dict(against_truth(table, true_subs, "subscriptions"),
                                           total_line=text[text.find("**Total:**"):][:80] if "**Total:**" in text else text[-120:])
    figures["cancel_suggestions"] = against_truth([t[len("Cancel "):].split(" \u2014")[0] for t in cancels],
                                                  true_subs, "subscriptions")
    figures["cancellable_subscriptions"] = against_truth(cancellable, true_subs, "subscriptions")
    # A duplicate service's suggestion drops one subscription too: its merchant and saving.
    figures["drop_duplicate_suggestions"] = [[s.get("scenario", {}).get("merchant"), s.get("detail")]
                                             for s in scen.get("suggested_scenarios", [])
                                             if s.get("source") == "duplicate_services"]
    figures["potential_annual_savings"] = analysis.get("summary", {}).get("potential_annual_savings")
    sub_charges = collections.defaultdict(list)
    for r in truth:
        if r.get("subscription") == "1":
            sub_charges[r["merchant"]].append(-float(r["amount"]))
    figures["true_subscriptions_monthly"] = round(sum(sum(c) / len(c) for c in sub_charges.values()), 2)

    # The upcoming-bills answer against the true bills: rent, bills and subscriptions.
    bills_answer = invoke(a.kiru, home, "teller_chat", {"query": "Upcoming bills"})
    bills_text = json.dumps(bills_answer).replace("\\n", "\n")
    bill_rows = [line.split("|")[1].strip() for line in bills_text.split("\n")
                 if line.startswith("| ") and not line.startswith("| Bill")]
    true_bills = truth_merchants(truth, lambda r: r["kind"] in ("bill", "rent", "subscription"))
    figures["upcoming_bills_answer"] = dict(against_truth(bill_rows, true_bills, "bills"),
                                            total_line=bills_text[bills_text.find("**Estimated"):][:60])

    employer = facts["salary_merchant"]
    planner = analysis.get("planner", {})
    figures["salary"] = {
        "truth_monthly": facts["salary_monthly"],
        "analysis": [[i.get("merchant"), i.get("monthly_amount"), i.get("frequency")]
                     for i in planner.get("income_sources", []) if employer in str(i.get("merchant", "")).upper()],
        "scenarios": [s for s in scen.get("income_sources", []) if employer in str(s.get("source", "")).upper()],
    }

    figures.update(profile_figures(home, truth))
    same = {k: first.get(k) == analysis.get(k) for k in ("monthly_summaries", "planner", "spending",
                                                         "potential_annual_savings")}
    figures["first_analysis_equals_second"] = same
    figures["spending_total"] = analysis.get("spending", {}).get("total_spending")
    print(json.dumps(figures, indent=1, default=str))
    if a.json:
        with open(a.json, "w", encoding="utf-8") as f:
            json.dump(figures, f, indent=1, default=str)


def descriptions_figures(a):
    import tempfile
    here = os.path.dirname(os.path.abspath(__file__))
    with open(a.descriptions, encoding="utf-8") as f:
        lines = [line.strip() for line in f if line.strip()]
    work = tempfile.mkdtemp(prefix="kiru_desc_")
    path = os.path.join(work, "plain.csv")
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["Date", "Description", "Amount"])
        for i, line in enumerate(lines):
            w.writerow([f"11/{1 + i % 28:02d}/2026", line, f"-{100 + i}.00"])
    home = os.path.join(work, "home")
    subprocess.run(["bash", os.path.join(here, "import_csv.sh"), home, path], check=True,
                   env=dict(os.environ, KIRU=a.kiru), capture_output=True)
    # The merchant pass of the categoriser files a row under a merchant exactly
    # when the merchant store gives its name a sure profile.
    pending = invoke(a.kiru, home, "teller_categorize_pending")
    stored, _ = load_store(home)
    categories = {key[3]: cats[0] for key, cats in stored.items()}
    out = {"descriptions": len(lines), "rows_given_a_merchant_profile": pending.get("seed_overrides"),
           "categories": {line: categories.get(line) for line in lines if categories.get(line) != "Uncategorized"}}
    print(json.dumps(out, indent=1))


def load_seed_names():
    seed = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "merchants", "merchant_seed.json")
    with open(seed, encoding="utf-8") as f:
        return {m["dn"] for m in json.load(f)}


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--home")
    p.add_argument("--truth")
    p.add_argument("--descriptions", help="a file of descriptions of no merchant, one a line")
    p.add_argument("--kiru", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "kiru"))
    p.add_argument("--json", help="also write the figures to this file")
    a = p.parse_args()
    if a.descriptions:
        return descriptions_figures(a)
    if not a.home or not a.truth:
        p.error("--home and --truth are needed")
    home = os.path.abspath(a.home)
    figures = {}
    with open(a.truth, newline="", encoding="utf-8") as f:
        truth = list(csv.DictReader(f))
    if truth and "flow" in truth[0]:
        with open(os.path.join(os.path.dirname(a.truth), "truth.json"), encoding="utf-8") as f:
            return household(a, home, truth, json.load(f))

    analysis = invoke(a.kiru, home, "teller_smart_analyze")
    if "error" in analysis:
        sys.exit(f"teller_smart_analyze failed: {analysis['error']}")
    stored, stored_count = load_store(home)
    with open(a.truth, newline="", encoding="utf-8") as f:
        truth = list(csv.DictReader(f))

    seed_names = {r["seed_chain"] for r in truth if r["seed_chain"]}
    local_names = {r["merchant"] for r in truth if r["merchant"] and not r["seed_chain"]}
    seed_rows = seed_right = local_rows = local_wrong = local_uncategorized = unmatched = 0
    wrong_seed = collections.Counter()
    wrong_local = collections.Counter()
    income_truth = collections.defaultdict(float)
    credits = collections.defaultdict(float)
    for r in truth:
        month = r["date"][:7]
        amount = float(r["amount"])
        if r["is_income"] == "1":
            income_truth[month] += amount
        if amount > 0:
            credits[month] += amount
        cats = stored.get(key_of(r["account"], r["date"], r["amount"], r["description"]))
        if not cats:
            unmatched += 1
            continue
        got = cats.pop()
        if r["seed_chain"]:
            seed_rows += 1
            if got == r["true_category"]:
                seed_right += 1
            else:
                wrong_seed[(r["seed_chain"], r["true_category"], got)] += 1
        else:
            local_rows += 1
            if got == "Uncategorized":
                local_uncategorized += 1
            elif got != r["true_category"]:
                local_wrong += 1
                wrong_local[(r["merchant"] or r["kind"], r["true_category"], got)] += 1
    figures["rows"] = {"truth": len(truth), "stored": stored_count, "unmatched": unmatched}
    figures["seed_chain_rows"] = {"rows": seed_rows, "seed_category": seed_right,
                                  "share": round(seed_right / seed_rows, 4) if seed_rows else None,
                                  "worst": [list(k) + [n] for k, n in wrong_seed.most_common(8)]}
    figures.update(profile_figures(home, truth))
    figures["local_rows"] = {"rows": local_rows, "wrong_category": local_wrong,
                             "uncategorized": local_uncategorized,
                             "worst": [list(k) + [n] for k, n in wrong_local.most_common(8)]}

    # Names the answers give local merchants: planner lists and bills.
    def named_wrong(items, name_key="name", merchant_key="merchant"):
        out = []
        for item in items:
            name, merchant = item.get(name_key, ""), str(item.get(merchant_key, "")).upper()
            if name in seed_display and any(local in merchant for local in local_names):
                out.append(f"{merchant} -> {name}")
        return out
    seed_display = set(seed_names)
    planner = analysis.get("planner", {})
    bills = invoke(a.kiru, home, "bills_calendar_refresh_auto_events")
    events = invoke(a.kiru, home, "bills_calendar_get", {"range_start": "2024-01-01", "range_end": "2027-12-31"})
    event_items = events.get("events", events if isinstance(events, list) else [])
    figures["seed_names_on_local_merchants"] = {
        "recurring": named_wrong(planner.get("recurring_charges", [])),
        "income_sources": named_wrong(planner.get("income_sources", [])),
        "bills": sorted({f"{e.get('merchant_key')} -> {e.get('title')}" for e in event_items if isinstance(e, dict)
                         and e.get("title") in seed_display
                         and any(local in str(e.get("merchant_key", "")).upper() for local in local_names)}),
        "bills_generated": bills.get("generated_count"),
    }

    months = analysis.get("monthly_summaries", {})
    figures["income_by_month"] = [
        {"month": m, "answer": months.get(m, {}).get("income", 0.0), "file_income": round(income_truth[m], 2),
         "file_credits": round(credits[m], 2)} for m in sorted(set(credits) | set(months))]
    figures["avg_revenue"] = analysis.get("avg_revenue")
    # Detected income: each source's monthly amount, to set beside the file's income.
    figures["income_sources"] = [[i.get("merchant"), round(i.get("monthly_amount") or 0.0, 2), i.get("frequency")]
                                 for i in planner.get("income_sources", [])[:6]]
    spending = analysis.get("spending", {})
    month_spending = sum(item["amount"] for rec in months.values() for item in rec.get("spending_by_category", [])
                         if item["category"] not in UNCOUNTED)
    figures["one_answer"] = {
        "spending_total": spending.get("total_spending"),
        "spending_categories": len(spending.get("spending_by_category", [])),
        "monthly_expenses": round(sum(rec.get("expenses", 0.0) for rec in months.values()), 2),
        "monthly_spending_in_counted_categories": round(month_spending, 2),
        "last_month": {k: months[max(months)].get(k) for k in ("income", "expenses")} if months else None,
    }
    forecast = invoke(a.kiru, home, "simulator_forecast", {"horizon_days": 90})
    figures["forecast"] = summarize(forecast)
    last = max(months) if months else ""
    # A budget for the categories of the file: what the budget month shows as spent.
    plan = [{"category": c, "budgeted": 500.0} for c in ("Food & Dining", "Groceries", "Shopping", "Personal Care",
                                                          "Transportation", "Income")]
    invoke(a.kiru, home, "budget_month_set", {"month": last, "categories_json": plan})
    figures["budget_month"] = summarize(invoke(a.kiru, home, "budget_month_get", {"month": last}))
    figures["questions"] = {q: str(invoke(a.kiru, home, "teller_chat", {"query": q}))[-400:]
                            for q in ("Show my income", "How much did I spend on dining this month?")}

    print(json.dumps(figures, indent=1, default=str)[:20000])
    if a.json:
        with open(a.json, "w", encoding="utf-8") as f:
            json.dump(figures, f, indent=1, default=str)


if __name__ == "__main__":
    main()
