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


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--home", required=True)
    p.add_argument("--truth", required=True)
    p.add_argument("--kiru", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "kiru"))
    p.add_argument("--json", help="also write the figures to this file")
    a = p.parse_args()
    home = os.path.abspath(a.home)
    figures = {}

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
