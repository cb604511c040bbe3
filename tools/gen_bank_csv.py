#!/usr/bin/env python3
"""Writes realistic bank CSV exports for one checking and one card account.

With --household it writes instead a household's three exports (checking.csv,
card.csv, savings.csv; 14 months; Date,Description,Amount and no type column,
outflows negative on every account): pay on the 15th and the last working day,
rent, utilities, insurance and a loan from checking, subscriptions and purchases
on the card, the card paid from checking (both sides), transfers to and from
savings (both sides) and savings interest. Its truth.csv gives each row's flow
("income", "expense" or "transfer") and whether it is a subscription.

Two years of rows ending at --end-date: chains from the merchant seed written as
banks print them, about 800 local merchants that the seed does not know (some
with names close to seed names), salary twice a month, client payments, monthly
bills, card payments from checking, refunds; every row has the bank's category.

Beside the exports goes truth.csv: per exported row, the seed chain it belongs
to (empty for others), its true category, whether it is income and its merchant, so that measurements of
the answers can be computed. The same --seed always gives the same files.
"""
import argparse
import csv
import datetime as dt
import json
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
SEED_FILE = os.path.join(HERE, "..", "src", "merchants", "merchant_seed.json")

CITIES = [
    ("SEATTLE", "WA"), ("PORTLAND", "OR"), ("AUSTIN", "TX"), ("DALLAS", "TX"), ("DENVER", "CO"),
    ("CHICAGO", "IL"), ("SPRINGFIELD", "IL"), ("COLUMBUS", "OH"), ("ATLANTA", "GA"), ("MIAMI", "FL"),
    ("BOSTON", "MA"), ("NEWARK", "NJ"), ("BROOKLYN", "NY"), ("PHOENIX", "AZ"), ("SAN JOSE", "CA"),
    ("OAKLAND", "CA"), ("RALEIGH", "NC"), ("NASHVILLE", "TN"), ("MADISON", "WI"), ("BOISE", "ID"),
]

# Seed chains people pay at, with the descriptor forms banks print for them.
# {n} store number, {c} city, {s} state, {r} a reference code.
CHAIN_FORMS = {
    "Netflix": ["NETFLIX.COM NETFLIX.COM CA", "NETFLIX INC LOS GATOS CA"],
    "Spotify": ["SPOTIFY USA NEW YORK NY", "SPOTIFY P{r} STOCKHOLM"],
    "Hulu": ["HULU {r} HULU.COM/BILLCA"],
    "Disney+": ["DISNEY PLUS {r} BURBANK CA"],
    "YouTube Premium": ["GOOGLE *YOUTUBE PREMIUM g.co/helppay#CA", "YOUTUBE PREMIUM {r} CA"],
    "Audible": ["AUDIBLE*{r} AMZN.COM/BILLNJ"],
    "Steam": ["STEAMPOWERED.COM 425-889-9642 WA", "STEAM GAMES {r} WA"],
    "AMC Theatres": ["AMC THEATRES {n} {c} {s}", "AMC {n} ONLINE {c} {s}"],
    "Amazon": ["AMZN MKTP US*{r} AMZN.COM/BILLWA", "AMAZON.COM*{r} AMZN.COM/BILLWA", "AMZN MKTP US {r}"],
    "Amazon Prime": ["AMAZON PRIME*{r} AMZN.COM/BILLWA", "PRIME VIDEO*{r} 888-802-3080 WA"],
    "Walmart": ["WAL-MART #{n} {c} {s}", "WM SUPERCENTER #{n} {c} {s}", "WALMART.COM {r} AR"],
    "Target": ["TARGET 000{n} {c} {s}", "TARGET.COM * {r} MN"],
    "Costco": ["COSTCO WHSE #0{n} {c} {s}", "COSTCO WHOLESALE {n} {c} {s}"],
    "Best Buy": ["BEST BUY {n} {c} {s}", "BESTBUY.COM {r} MN"],
    "The Home Depot": ["THE HOME DEPOT #{n} {c} {s}", "HOME DEPOT {n} {c} {s}"],
    "Lowe's": ["LOWES #0{n}* {c} {s}"],
    "IKEA": ["IKEA {c} {s}"],
    "Etsy": ["ETSY.COM - {r} BROOKLYN NY"],
    "eBay": ["EBAY O*{r} SAN JOSE CA"],
    "Apple": ["APPLE.COM/BILL 866-712-7753 CA", "APPLE.COM BILL ONE APPLE PARK CA"],
    "Google One": ["GOOGLE *GOOGLE ONE g.co/helppay#CA", "GOOGLE STORAGE {r} CA"],
    "Microsoft 365": ["MSFT * E0{r} MSBILL.INFO WA", "MICROSOFT*365 {r} WA"],
    "Dropbox": ["DROPBOX*{r} DB.TT/CCHELP CA"],
    "Adobe": ["ADOBE *CREATIVE CLOUD {r} CA"],
    "GitHub": ["GITHUB, INC. {r} CA"],
    "OpenAI": ["OPENAI *CHATGPT SUBSCR {r} CA", "CHATGPT SUBSCRIPTION {r} CA"],
    "Zoom": ["ZOOM.US 888-799-9666 CA"],
    "Whole Foods Market": ["WHOLEFDS {n} {c} {s}", "WHOLE FOODS MARKET {n} {c} {s}"],
    "Trader Joe's": ["TRADER JOE S #{n} {c} {s}", "TRADER JOE'S #{n} {c} {s}"],
    "Kroger": ["KROGER #{n} {c} {s}", "KROGER FUEL #{n} {c} {s}"],
    "Safeway": ["SAFEWAY #{n} {c} {s}", "SAFEWAY STORE {n} {c} {s}"],
    "Aldi": ["ALDI {n} {c} {s}"],
    "Publix": ["PUBLIX #{n} {c} {s}"],
    "Instacart": ["INSTACART*{r} SAN FRANCISCOCA"],
    "Starbucks": ["STARBUCKS STORE {n} {c} {s}", "SQ *STARBUCKS {c} {s}", "STARBUCKS {n} {c} {s}"],
    "Dunkin'": ["DUNKIN #{n} {c} {s}", "DUNKIN DONUTS {n} {c} {s}"],
    "McDonald's": ["MCDONALD'S F{n} {c} {s}", "MCDONALDS {n} {c} {s}"],
    "Chipotle": ["CHIPOTLE {n} {c} {s}", "CHIPOTLE ONLINE {r} CA"],
    "Subway": ["SUBWAY {n} {c} {s}"],
    "Domino's": ["DOMINO'S {n} {c} {s}", "DOMINOS {n} {c} {s}"],
    "DoorDash": ["DD *DOORDASH {r} 855-973-1040 CA", "DOORDASH*{r} SAN FRANCISCOCA"],
    "Uber Eats": ["UBER *EATS {r} HELP.UBER.COMCA", "UBER EATS {r} CA"],
    "Grubhub": ["GRUBHUB*{r} CHICAGO IL"],
    "Uber": ["UBER *TRIP {r} HELP.UBER.COMCA", "UBER TRIP {r} HELP.UBER.COM CA"],
    "Lyft": ["LYFT *RIDE {r} SAN FRANCISCOCA", "LYFT   *{r} CA"],
    "Shell": ["SHELL OIL 5{n} {c} {s}", "SHELL SERVICE STATION {c} {s}"],
    "Chevron": ["CHEVRON 00{n} {c} {s}"],
    "ExxonMobil": ["EXXONMOBIL {n} {c} {s}", "EXXON {n} {c} {s}"],
    "BP": ["BP#{n}{r} {c} {s}"],
    "E-ZPass": ["E-ZPASS NY REBILL {r} NY", "EZPASS*{r} NJ"],
    "Delta Air Lines": ["DELTA AIR LINES 006{r} ATLANTA GA", "DELTA AIR {r} GA"],
    "United Airlines": ["UNITED AIRLINES 016{r} HOUSTON TX", "UNITED 0162{r} TX"],
    "Southwest Airlines": ["SOUTHWES 526{r} DALLAS TX"],
    "Airbnb": ["AIRBNB * HM{r} SAN FRANCISCOCA"],
    "Marriott": ["MARRIOTT {c} {s}", "MARRIOTT HOTEL {n} {c} {s}"],
    "Hilton": ["HILTON HOTELS {c} {s}", "HILTON GARDEN INN {c} {s}"],
    "Expedia": ["EXPEDIA {r} EXPEDIA.COM WA"],
    "Verizon": ["VERIZON WIRELESS PAYMENTS", "VZWRLSS*APOCC VISB {r}"],
    "AT&T": ["AT&T *PAYMENT {r} TX", "ATT*BILL PAYMENT {r} TX"],
    "T-Mobile": ["T-MOBILE *POSTPAID {r} WA", "TMOBILE*AUTO PAY {r} WA"],
    "Xfinity": ["COMCAST CABLE COMM {r} PA", "XFINITY MOBILE {r} PA"],
    "Spectrum": ["SPECTRUM {r} MO", "CHARTER COMMUNICATIONS {r} MO"],
    "PG&E": ["PGANDE WEB ONLINE {r} CA", "PG&E/EZ-PAY {r} CA"],
    "Con Edison": ["CON ED OF NY {r} NY"],
    "Duke Energy": ["DUKE ENERGY PAYMENT {r} NC", "DUKE-ENERGY {r} NC"],
    "CVS Pharmacy": ["CVS/PHARMACY #0{n} {c} {s}", "CVS PHARMACY {n} {c} {s}"],
    "Walgreens": ["WALGREENS #{n} {c} {s}"],
    "Planet Fitness": ["PLANET FITNESS {r} 844-880-7180 NH", "PLANET FIT CLUB FEES {r} NH"],
    "Peloton": ["PELOTON* MEMBERSHIP {r} NY"],
    "GEICO": ["GEICO *AUTO {r} DC"],
    "State Farm": ["STATE FARM INSURANCE {r} IL", "STATE FARM RO 27 {r} IL"],
    "Progressive": ["PROGRESSIVE INS {r} OH"],
    "Lemonade": ["LEMONADE INSURANCE {r} NY"],
    "TradingView": ["TRADINGVIEW* PRO {r} OH"],
    "Navient": ["NAVIENT DES:ED LOAN ID:{r}"],
    "Sallie Mae": ["SALLIE MAE BANK DES:PAYMENT ID:{r}"],
    "DMV": ["DMV {c} {s} {r}"],
    "American Red Cross": ["AMERICAN RED CROSS {r} DC"],
    "Wikimedia Foundation": ["WIKIMEDIA FOUNDATION {r} CA"],
    "Coursera": ["COURSERA {r} MOUNTAIN VIEWCA"],
    "Duolingo": ["DUOLINGO {r} PITTSBURGH PA"],
    "Sephora": ["SEPHORA {n} {c} {s}", "SEPHORA.COM {r} CA"],
    "Great Clips": ["GREAT CLIPS #{n} {c} {s}"],
    "Chewy": ["CHEWY.COM {r} 800-672-4399 FL"],
    "USPS": ["USPS PO {n} {c} {s}"],
    "FedEx": ["FEDEX OFFIC{n} {c} {s}"],
    "QuickBooks": ["INTUIT *QBOOKS ONLINE {r} CA"],
}

# Chains bought at often, with a weight and an amount range.
CHAIN_SPEND = {
    "Amazon": (9, 8, 160), "Walmart": (5, 15, 180), "Target": (5, 10, 150), "Costco": (3, 60, 320),
    "Starbucks": (8, 4, 14), "Dunkin'": (3, 3, 11), "McDonald's": (4, 5, 18), "Chipotle": (3, 10, 24),
    "Subway": (2, 7, 16), "Domino's": (2, 14, 38), "DoorDash": (4, 18, 60), "Uber Eats": (3, 18, 55),
    "Grubhub": (1, 18, 50), "Uber": (4, 9, 45), "Lyft": (2, 9, 40), "Shell": (3, 25, 70),
    "Chevron": (3, 25, 75), "ExxonMobil": (2, 25, 70), "BP": (1, 25, 65), "Whole Foods Market": (4, 20, 140),
    "Trader Joe's": (4, 20, 110), "Kroger": (3, 20, 160), "Safeway": (3, 20, 150), "Aldi": (2, 20, 90),
    "Publix": (2, 20, 140), "Instacart": (1, 40, 180), "CVS Pharmacy": (3, 5, 60), "Walgreens": (2, 5, 50),
    "The Home Depot": (2, 15, 300), "Lowe's": (1, 15, 250), "IKEA": (1, 30, 400), "Best Buy": (1, 20, 600),
    "Etsy": (1, 12, 90), "eBay": (1, 10, 150), "AMC Theatres": (1, 12, 45), "Steam": (1, 5, 60),
    "Sephora": (1, 15, 120), "Great Clips": (1, 18, 35), "Chewy": (1, 25, 110), "USPS": (1, 5, 30),
    "FedEx": (1, 8, 60), "Airbnb": (0.3, 120, 900), "Marriott": (0.3, 130, 600), "Hilton": (0.3, 130, 600),
    "Expedia": (0.2, 90, 700), "Delta Air Lines": (0.2, 150, 700), "United Airlines": (0.2, 150, 700),
    "Southwest Airlines": (0.2, 90, 450), "E-ZPass": (1, 25, 50), "DMV": (0.05, 30, 200),
    "American Red Cross": (0.1, 20, 100), "Wikimedia Foundation": (0.1, 5, 50),
}

# Monthly subscriptions on the card: chain, amount.
CARD_SUBSCRIPTIONS = [
    ("Netflix", 15.49), ("Spotify", 11.99), ("Hulu", 17.99), ("Disney+", 13.99), ("YouTube Premium", 13.99),
    ("Audible", 14.95), ("Amazon Prime", 14.99), ("Apple", 9.99), ("Google One", 2.99),
    ("Microsoft 365", 9.99), ("Dropbox", 11.99), ("Adobe", 22.99), ("GitHub", 4.00), ("OpenAI", 20.00),
    ("Zoom", 15.99), ("Planet Fitness", 24.99), ("Peloton", 44.00), ("TradingView", 14.95),
    ("Coursera", 59.00), ("Duolingo", 12.99), ("QuickBooks", 35.00),
]
# Monthly bills paid from checking: chain, amount, day of month.
CHECKING_BILLS = [
    ("Verizon", 85.00, 3), ("Xfinity", 79.99, 8), ("PG&E", None, 12), ("GEICO", 132.40, 18),
    ("State Farm", 48.00, 21), ("Sallie Mae", 312.55, 24), ("Lemonade", 12.00, 26),
]

# Local businesses: kind words and their category.
LOCAL_KINDS = [
    ("CAFE", "Food & Dining", 4, 18), ("COFFEE", "Food & Dining", 4, 12), ("BAKERY", "Food & Dining", 5, 30),
    ("DELI", "Food & Dining", 8, 22), ("PIZZERIA", "Food & Dining", 12, 45), ("TAQUERIA", "Food & Dining", 9, 30),
    ("GRILL", "Food & Dining", 15, 70), ("SUSHI BAR", "Food & Dining", 20, 90), ("BISTRO", "Food & Dining", 25, 110),
    ("NOODLE HOUSE", "Food & Dining", 12, 40), ("BREWING CO", "Food & Dining", 12, 60),
    ("MARKET", "Groceries", 15, 120), ("FARM STAND", "Groceries", 8, 45), ("BUTCHER", "Groceries", 20, 90),
    ("FOOD COOP", "Groceries", 20, 130), ("HARDWARE", "Housing", 8, 120), ("PLUMBING", "Housing", 90, 450),
    ("LANDSCAPING", "Housing", 60, 300), ("BOOKS", "Shopping", 8, 60), ("OUTFITTERS", "Shopping", 25, 180),
    ("BOUTIQUE", "Shopping", 20, 150), ("FLORIST", "Shopping", 25, 90), ("GIFT SHOP", "Shopping", 10, 70),
    ("SALON", "Personal Care", 30, 120), ("BARBER", "Personal Care", 20, 45), ("NAIL SPA", "Personal Care", 25, 70),
    ("DENTAL", "Health & Medical", 60, 400), ("CHIROPRACTIC", "Health & Medical", 45, 120),
    ("VET CLINIC", "Health & Medical", 60, 350), ("AUTO REPAIR", "Transportation", 60, 700),
    ("CAR WASH", "Transportation", 10, 30), ("PARKING", "Transportation", 3, 25), ("TIRE CO", "Transportation", 80, 600),
    ("YOGA STUDIO", "Health & Medical", 18, 25), ("CINEMA", "Entertainment", 10, 40),
    ("BOWLING", "Entertainment", 15, 60), ("MUSIC HALL", "Entertainment", 20, 120),
    ("PRINT SHOP", "Business", 10, 90), ("COWORKING", "Business", 25, 250),
    ("TUTORING", "Education", 40, 160), ("DAYCARE", "Education", 150, 400),
]
LOCAL_WORDS = [
    "MAPLE", "RIVERSIDE", "OAK", "PINE", "CEDAR", "HARBOR", "SUMMIT", "VALLEY", "MEADOW", "BIRCH",
    "ELM STREET", "MAIN ST", "FIFTH AVE", "OLD TOWN", "NORTHSIDE", "EASTGATE", "WESTEND", "SOUTHPARK",
    "GOLDEN", "SILVER", "COPPER", "IRON", "BLUEBIRD", "REDWOOD", "LAKESHORE", "HILLTOP", "GREENLEAF",
    "SUNRISE", "MOONLIGHT", "LUCKY", "HAPPY", "FRIENDLY", "URBAN", "RUSTIC", "HOMETOWN", "VILLAGE",
    "CORNERSTONE", "BRIGHTWATER", "STONEBRIDGE", "FOXGLOVE", "JUNIPER", "WILLOW", "ASPEN", "MAGNOLIA",
    "PIONEER", "LIBERTY", "UNION", "CAPITOL", "PARKSIDE", "BAYVIEW",
]
# Local names close to seed names (they must not take the seed's profile).
NEAR_SEED_LOCALS = [
    ("CORNER CAFE", "Food & Dining", 4, 16), ("CITY RENT", "Housing", 1850, 1850),
    ("PELLIQ STREAMBOX", "Entertainment", 8.99, 8.99), ("TRUNDAVE LOANS", "Loan & Debt", 240, 240),
    ("TARGIO TILE", "Housing", 40, 400), ("STARBECK DINER", "Food & Dining", 9, 35),
    ("NETTLEFIX REPAIR", "Housing", 60, 240), ("SAFEWELL PHARMACY", "Health & Medical", 6, 60),
    ("COURSEN BOOKS", "Shopping", 8, 50), ("WALTMAR GARDEN", "Housing", 15, 120),
    ("KROGAN BUTCHERS", "Groceries", 15, 80), ("HILLTEN MOTEL", "Travel", 70, 160),
    ("DUNBAR DONUTS", "Food & Dining", 3, 14), ("VERIDIAN POWER", "Utilities & Phone", 60, 160),
]
CLIENTS = ["HALVERSON DESIGN", "BRIGHTPATH MEDIA", "ORCHARD LEGAL", "NOVA DENTAL GROUP", "TALLGRASS FARMS",
           "QUILLON ARCHITECTS", "MERIDIAN CONSULT", "BLUEFIN ANALYTICS", "REDSTONE BUILDERS", "OKAFOR & SONS"]
EMPLOYER = "NORTHWIND LABS"


def load_seed():
    with open(SEED_FILE, encoding="utf-8") as f:
        return {m["dn"]: m for m in json.load(f)}


def seed_category(m):
    """The seed's category on the program's category list."""
    dc, mt, fg = m.get("dc", ""), m.get("mt", ""), m.get("fg", "").lower()
    simple = {"Health": "Health & Medical", "Charity": "Charity & Gifts", "Government": "Tax",
              "Software & Tech": "Software & Subscriptions", "Auto & Transport": "Transportation"}
    if dc in simple:
        return simple[dc]
    if dc != "Financial":
        return dc
    if mt == "fee":
        return "Transfers & Fees"
    if mt in ("loan", "credit", "mortgage", "auto_loan", "credit_card_payment"):
        return "Loan & Debt"
    if mt in ("income", "payroll"):
        return "Income"
    if any(w in fg for w in ("brokerage", "trading", "investment", "stock", "charting")):
        return "Investments"
    if "insurance" in fg:
        return "Insurance"
    if "loan" in fg or "debt" in fg:
        return "Loan & Debt"
    return "Transfers & Fees"


class Gen:
    def __init__(self, seed, rows, end):
        self.rnd = random.Random(seed)
        self.rows_wanted = rows
        self.end = end
        self.start = end - dt.timedelta(days=729)
        self.seed = load_seed()
        self.rows = {"checking": [], "card": []}
        self.locals = self.make_locals()
        # The rent, the loan and the streaming box are billed monthly, not shopped at.
        self.shop_locals = [m for m in self.locals if m[0] not in ("CITY RENT", "PELLIQ STREAMBOX", "TRUNDAVE LOANS")]

    def make_locals(self):
        out = list(NEAR_SEED_LOCALS)
        names = {n for n, *_ in out}
        rnd = random.Random(7)  # the merchant list is the same for every --seed
        while len(out) < 800:
            word = rnd.choice(LOCAL_WORDS)
            kind, cat, lo, hi = rnd.choice(LOCAL_KINDS)
            name = f"{word} {kind}"
            if name in names:
                continue
            names.add(name)
            out.append((name, cat, lo, hi))
        return out

    def day(self):
        return self.start + dt.timedelta(days=self.rnd.randrange((self.end - self.start).days + 1))

    def money(self, lo, hi):
        return round(self.rnd.uniform(lo, hi), 2)

    def add(self, account, date, desc, amount, category, seed="", income=False, kind="", merchant=""):
        if self.start <= date <= self.end:
            self.rows[account].append([date, desc, round(amount, 2), category, seed, income, kind, merchant or seed])

    def chain_desc(self, chain, prefix=""):
        form = self.rnd.choice(CHAIN_FORMS[chain])
        city, state = self.rnd.choice(CITIES)
        text = form.format(n=self.rnd.randrange(100, 9999), c=city, s=state,
                           r="".join(self.rnd.choice("ABCDEFGHJKLMNPQRSTUVWXYZ0123456789") for _ in range(6)))
        return prefix + text

    def local_desc(self, name, prefix=""):
        city, state = self.rnd.choice(CITIES)
        style = self.rnd.randrange(5)
        if style == 0:
            text = f"SQ *{name} {city} {state}"
        elif style == 1:
            text = f"TST* {name} {city} {state}"
        elif style == 2:
            text = f"{name} #{self.rnd.randrange(1, 99)} {city} {state}"
        else:
            text = f"{name} {city} {state}"
        return prefix + text

    def months(self):
        y, m = self.start.year, self.start.month
        while (y, m) <= (self.end.year, self.end.month):
            yield y, m
            y, m = (y + 1, 1) if m == 12 else (y, m + 1)

    def fixed_rows(self):
        for y, m in self.months():
            for d in (1, 15):
                pay = dt.date(y, m, d)
                while pay.weekday() >= 5:
                    pay -= dt.timedelta(days=1)
                self.add("checking", pay, f"{EMPLOYER} DES:PAYROLL ID:{self.rnd.randrange(10**8, 10**9)} INDN:DOE JANE CO ID:9876543210 PPD",
                         3250.00, "Income", income=True, kind="salary", merchant=EMPLOYER)
            for chain, amount, d in CHECKING_BILLS:
                self.add("checking", dt.date(y, m, d), self.chain_desc(chain),
                         -(amount if amount else self.money(70, 240)), seed_category(self.seed[chain]), chain, kind="bill")
            self.add("checking", dt.date(y, m, 1), "CITY RENT ACH PMT WEB ID 4421", -1850.00, "Housing", kind="bill",
                     merchant="CITY RENT")
            self.add("checking", dt.date(y, m, 5), "TRUNDAVE LOANS ACH DEBIT PPD", -240.00, "Loan & Debt", kind="bill",
                     merchant="TRUNDAVE LOANS")
            self.add("card", dt.date(y, m, 9), "PELLIQ STREAMBOX 800-555-0199 NV", -8.99, "Entertainment", kind="bill",
                     merchant="PELLIQ STREAMBOX")
            for i, (chain, amount) in enumerate(CARD_SUBSCRIPTIONS):
                self.add("card", dt.date(y, m, 2 + i), self.chain_desc(chain), -amount,
                         seed_category(self.seed[chain]), chain, kind="subscription")
            self.add("checking", dt.date(y, m, 28), "MONTHLY SERVICE FEE", -12.00, "Transfers & Fees",
                     "Monthly Maintenance Fee", kind="fee")

    def clients(self, count):
        for _ in range(count):
            client = self.rnd.choice(CLIENTS)
            self.add("checking", self.day(), f"ACH CREDIT {client} INV{self.rnd.randrange(1000, 99999)} CCD",
                     self.money(80, 2400), "Income", income=True, kind="client", merchant=client)

    def purchase(self, account):
        prefix = ""
        if account == "checking":
            prefix = self.rnd.choice(["POS PURCHASE ", "DEBIT CARD PURCHASE ", "CHECKCARD 1214 ", "POS DEBIT "])
        if self.rnd.random() < 0.6:
            chains = list(CHAIN_SPEND)
            weights = [CHAIN_SPEND[c][0] for c in chains]
            chain = self.rnd.choices(chains, weights)[0]
            _, lo, hi = CHAIN_SPEND[chain]
            date, amount = self.day(), self.money(lo, hi)
            desc = self.chain_desc(chain, prefix)
            cat = seed_category(self.seed[chain])
            self.add(account, date, desc, -amount, cat, chain, kind="purchase")
            if self.rnd.random() < 0.015:
                back = date + dt.timedelta(days=self.rnd.randrange(2, 20))
                self.add(account, back, "RETURN " + desc, amount, cat, chain, kind="refund")
        else:
            name, cat, lo, hi = self.rnd.choice(self.shop_locals)
            date, amount = self.day(), self.money(lo, hi)
            desc = self.local_desc(name, prefix)
            self.add(account, date, desc, -amount, cat, kind="purchase", merchant=name)
            if self.rnd.random() < 0.01:
                back = date + dt.timedelta(days=self.rnd.randrange(2, 20))
                self.add(account, back, "REFUND " + desc, amount, cat, kind="refund", merchant=name)

    def statement_balances(self):
        """(year, month, amount) for each statement on the 20th that owes anything; each is paid in full."""
        card = sorted(self.rows["card"], key=lambda r: r[0])
        balance, i = 0.0, 0
        for y, m in self.months():
            statement = dt.date(y, m, 20)
            while i < len(card) and card[i][0] <= statement:
                balance -= card[i][2]
                i += 1
            if balance <= 0:
                continue
            amount = round(balance, 2)
            yield y, m, amount
            balance -= amount

    def card_payments(self):
        # The card is paid off from checking a few days after each statement.
        for y, m, amount in self.statement_balances():
            pay_day = dt.date(y, m, 25)
            ref = self.rnd.randrange(10**9, 10**10)
            self.add("checking", pay_day, f"KIRU BANK CRD EPAY DES:PAYMENT ID:{ref}", -amount, "Transfers & Fees",
                     kind="card_payment")
            self.add("card", pay_day, "PAYMENT THANK YOU - WEB", amount, "Transfers & Fees", kind="card_payment")
        # Now and then money moves to and from savings at the same bank.
        for _ in range(24):
            date, amount = self.day(), float(self.rnd.choice([200, 250, 500, 1000]))
            self.add("checking", date, f"ONLINE TRANSFER TO SAV XXXXXX4821 REF #IB{self.rnd.randrange(10**7, 10**8)}",
                     -amount, "Transfers & Fees", kind="transfer")
            if self.rnd.random() < 0.4:
                self.add("checking", date + dt.timedelta(days=30), f"ONLINE TRANSFER FROM SAV XXXXXX4821 REF #IB{self.rnd.randrange(10**7, 10**8)}",
                         amount, "Transfers & Fees", kind="transfer")

    def build(self):
        self.fixed_rows()
        client_count = max(10, self.rows_wanted // 50)
        self.clients(client_count)
        # ATM cash now and then.
        for _ in range(max(2, self.rows_wanted // 1000)):
            self.add("checking", self.day(), f"ATM WITHDRAWAL {self.rnd.randrange(1000, 9999)} {self.rnd.choice(CITIES)[0]}",
                     -float(self.rnd.choice([40, 60, 100, 200])), "Transfers & Fees", kind="atm")
        reserve = 2 * 26 + 30  # card payments and savings transfers still to come
        while sum(len(v) for v in self.rows.values()) + reserve < self.rows_wanted:
            self.purchase("card" if self.rnd.random() < 0.8 else "checking")
        self.card_payments()

    def write(self, out):
        os.makedirs(out, exist_ok=True)
        truth = [["account", "row_no", "date", "description", "amount", "bank_category", "seed_chain",
                  "true_category", "is_income", "kind", "merchant"]]
        for account, rows in self.rows.items():
            rows.sort(key=lambda r: r[0], reverse=True)  # newest first, as banks export
            with open(os.path.join(out, f"{account}.csv"), "w", newline="", encoding="utf-8") as f:
                w = csv.writer(f, lineterminator="\n")
                w.writerow(["Date", "Description", "Amount", "Category"])
                for no, (date, desc, amount, cat, seed, income, kind, merchant) in enumerate(rows, 1):
                    w.writerow([date.strftime("%m/%d/%Y"), desc, f"{amount:.2f}", cat])
                    truth.append([account, no, date.isoformat(), desc, f"{amount:.2f}", cat, seed, cat,
                                  1 if income else 0, kind, merchant])
        with open(os.path.join(out, "truth.csv"), "w", newline="", encoding="utf-8") as f:
            csv.writer(f, lineterminator="\n").writerows(truth)


# The household: its bills from checking (chain or None, description, amount or
# None for a varying one, day of month, category).
HOUSEHOLD_BILLS = [
    (None, "OAKRIDGE PROPERTY MGMT WEB PMT", 1650.00, 1, "Housing", "rent"),
    ("Verizon", None, 85.00, 3, None, "bill"),
    ("Xfinity", None, 79.99, 8, None, "bill"),
    ("PG&E", None, None, 12, None, "bill"),
    ("GEICO", None, 132.40, 18, None, "bill"),
    ("Sallie Mae", None, 312.55, 24, None, "bill"),
]
HOUSEHOLD_SUBSCRIPTIONS = [("Netflix", 15.49), ("Spotify", 11.99), ("Hulu", 17.99), ("Audible", 14.95),
                           ("Apple", 9.99), ("Planet Fitness", 24.99), ("Duolingo", 12.99)]
SAVINGS_TAIL = "8812"
CHECKING_TAIL = "3301"


class Household(Gen):
    """Checking, card and savings of one household over 14 months."""

    def __init__(self, seed, end):
        super().__init__(seed, 0, end)
        first = dt.date(end.year - 1, end.month, 1)
        self.start = dt.date(first.year, first.month - 1, 1) if first.month > 1 else dt.date(first.year - 1, 12, 1)
        self.rows = {"checking": [], "card": [], "savings": []}

    def add(self, account, date, desc, amount, category, seed="", income=False, kind="", merchant="",
            flow="expense", subscription=False):
        if self.start <= date <= self.end:
            self.rows[account].append([date, desc, round(amount, 2), category, seed, income, kind,
                                       merchant or seed, flow, subscription])

    @staticmethod
    def working_day_on_or_before(date):
        while date.weekday() >= 5:
            date -= dt.timedelta(days=1)
        return date

    def build(self):
        rnd = self.rnd
        for y, m in self.months():
            last = (dt.date(y + (m == 12), m % 12 + 1, 1) - dt.timedelta(days=1)).day
            for d in (15, last):
                pay = self.working_day_on_or_before(dt.date(y, m, d))
                self.add("checking", pay, f"{EMPLOYER} DES:PAYROLL ID:{rnd.randrange(10**8, 10**9)} INDN:DOE JANE CO ID:9876543210 PPD",
                         2450.00, "Income", income=True, kind="salary", merchant=EMPLOYER, flow="income")
            for chain, desc, amount, d, cat, kind in HOUSEHOLD_BILLS:
                amount = amount if amount else self.money(70, 240)
                self.add("checking", dt.date(y, m, d), desc or self.chain_desc(chain), -amount,
                         cat or seed_category(self.seed[chain]), chain or "", kind=kind,
                         merchant=(desc or "").split(" WEB")[0])
            for i, (chain, amount) in enumerate(HOUSEHOLD_SUBSCRIPTIONS):
                self.add("card", dt.date(y, m, 4 + 3 * i), self.chain_desc(chain), -amount,
                         seed_category(self.seed[chain]), chain, kind="subscription", subscription=True)
            # Savings: 500 on the 3rd, arriving the same or the next day; interest at month end.
            out_day = dt.date(y, m, 3)
            self.add("checking", out_day, f"ONLINE TRANSFER TO SAV XXXXXX{SAVINGS_TAIL} REF #IB{rnd.randrange(10**7, 10**8)}",
                     -500.00, "Transfers & Fees", kind="transfer", flow="transfer")
            self.add("savings", out_day + dt.timedelta(days=rnd.randrange(2)),
                     f"ONLINE TRANSFER FROM CHK XXXXXX{CHECKING_TAIL} REF #IB{rnd.randrange(10**7, 10**8)}",
                     500.00, "Transfers & Fees", kind="transfer", flow="transfer")
            self.add("savings", dt.date(y, m, last), "INTEREST PAYMENT", round(0.8 + 0.45 * len(self.rows["savings"]) / 2, 2),
                     "Income", income=True, kind="interest", flow="income")
            if m % 4 == 0:
                back = dt.date(y, m, 20)
                self.add("savings", back, f"ONLINE TRANSFER TO CHK XXXXXX{CHECKING_TAIL} REF #IB{rnd.randrange(10**7, 10**8)}",
                         -1000.00, "Transfers & Fees", kind="transfer", flow="transfer")
                self.add("checking", back + dt.timedelta(days=1),
                         f"ONLINE TRANSFER FROM SAV XXXXXX{SAVINGS_TAIL} REF #IB{rnd.randrange(10**7, 10**8)}",
                         1000.00, "Transfers & Fees", kind="transfer", flow="transfer")
            # Purchases: mostly on the card, a few with the debit card.
            for _ in range(55):
                self.purchase_in(y, m, last, "card" if rnd.random() < 0.88 else "checking")
        self.card_payments()

    def purchase_in(self, y, m, last, account):
        rnd = self.rnd
        date = dt.date(y, m, rnd.randrange(1, last + 1))
        prefix = "DEBIT CARD PURCHASE " if account == "checking" else ""
        if rnd.random() < 0.6:
            chains = list(CHAIN_SPEND)
            chain = rnd.choices(chains, [CHAIN_SPEND[c][0] for c in chains])[0]
            _, lo, hi = CHAIN_SPEND[chain]
            amount, desc, cat, merchant, seed = self.money(lo, hi), self.chain_desc(chain, prefix), \
                seed_category(self.seed[chain]), chain, chain
        else:
            name, cat, lo, hi = rnd.choice(self.shop_locals)
            amount, desc, merchant, seed = self.money(lo, hi), self.local_desc(name, prefix), name, ""
        self.add(account, date, desc, -amount, cat, seed, kind="purchase", merchant=merchant)
        if rnd.random() < 0.03:
            back = date + dt.timedelta(days=rnd.randrange(2, 15))
            self.add(account, back, ("RETURN " if seed else "REFUND ") + desc, amount, cat, seed, income=True,
                     kind="refund", merchant=merchant, flow="income")

    def card_payments(self):
        # The statement closes on the 20th; checking pays it in full on the 25th
        # and the card posts the credit that day or up to two days later.
        for y, m, amount in self.statement_balances():
            pay_day = self.working_day_on_or_before(dt.date(y, m, 25))
            self.add("checking", pay_day, f"HARBOR CU VISA DES:EPAYMENT ID:{self.rnd.randrange(10**9, 10**10)} INDN:DOE JANE CO ID:1112223334 WEB",
                     -amount, "Transfers & Fees", kind="card_payment", flow="transfer")
            self.add("card", pay_day + dt.timedelta(days=self.rnd.randrange(3)), "AUTOMATIC PAYMENT - THANK YOU",
                     amount, "Transfers & Fees", kind="card_payment", flow="transfer")

    def write(self, out):
        os.makedirs(out, exist_ok=True)
        truth = [["account", "row_no", "date", "description", "amount", "seed_chain", "true_category", "is_income",
                  "kind", "merchant", "flow", "subscription"]]
        for account, rows in self.rows.items():
            rows.sort(key=lambda r: r[0], reverse=True)
            with open(os.path.join(out, f"{account}.csv"), "w", newline="", encoding="utf-8") as f:
                w = csv.writer(f, lineterminator="\n")
                w.writerow(["Date", "Description", "Amount"])
                for no, (date, desc, amount, cat, seed, income, kind, merchant, flow, sub) in enumerate(rows, 1):
                    w.writerow([date.strftime("%m/%d/%Y"), desc, f"{amount:.2f}"])
                    truth.append([account, no, date.isoformat(), desc, f"{amount:.2f}", seed, cat,
                                  1 if income else 0, kind, merchant, flow, 1 if sub else 0])
        with open(os.path.join(out, "truth.csv"), "w", newline="", encoding="utf-8") as f:
            csv.writer(f, lineterminator="\n").writerows(truth)
        with open(os.path.join(out, "truth.json"), "w", encoding="utf-8") as f:
            json.dump({"start": self.start.isoformat(), "end": self.end.isoformat(), "salary_monthly": 4900.00,
                       "salary_merchant": EMPLOYER,
                       "subscriptions": [c for c, _ in HOUSEHOLD_SUBSCRIPTIONS]}, f, indent=1)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--rows", type=int, default=100000)
    p.add_argument("--out", required=True)
    p.add_argument("--end-date", default="2026-12-15")
    p.add_argument("--household", action="store_true", help="checking, card and savings of one household, 14 months")
    a = p.parse_args()
    end = dt.date.fromisoformat(a.end_date)
    g = Household(a.seed, end) if a.household else Gen(a.seed, a.rows, end)
    g.build()
    g.write(a.out)
    counts = {k: len(v) for k, v in g.rows.items()}
    print(f"wrote {sum(counts.values())} rows ({', '.join(f'{n} {k}' for k, n in counts.items())}) to {a.out}")


if __name__ == "__main__":
    main()
