"""A second, independent account of one Virelda run, written from the program's rules in
Python (standard library only): the export reader, the design detection, both
normalization steps with Cleveland's LOWESS, the ratio and gene tables, the replicate
statistics, the ANOVA fit, the incomplete beta function, every output file and the console
text. derive.py uses it to produce the expected files of the pipeline fixtures.

Arithmetic follows the order of operations the rules give, so that the doubles agree with
the program's to the last bit wherever that can matter for six printed decimals.
"""
import math
import os
import re

ANY = "<<<ANY>>>"  # in an expected console text: any text of the program's own choice


# ---------------------------------------------------------------------------------------
# Reading an export file

class Stream:
    """An export file as the reader walks it: tokens, numbers, lines and single characters."""

    NUMBER = re.compile(rb"[+-]?(\d+\.?\d*([eE][+-]?\d+)?|\.\d+([eE][+-]?\d+)?)")
    INTEGER = re.compile(rb"[+-]?\d+")

    def __init__(self, data):
        self.d = data
        self.p = 0

    def _skip_ws(self):
        while self.p < len(self.d) and self.d[self.p:self.p + 1] in (b" ", b"\t", b"\n", b"\r", b"\v", b"\f"):
            self.p += 1

    def token(self):
        self._skip_ws()
        start = self.p
        while self.p < len(self.d) and self.d[self.p:self.p + 1] not in (b" ", b"\t", b"\n", b"\r", b"\v", b"\f"):
            self.p += 1
        return self.d[start:self.p].decode("latin-1")

    def integer(self):
        self._skip_ws()
        m = self.INTEGER.match(self.d, self.p)
        assert m, "no integer at %d" % self.p
        self.p = m.end()
        return int(m.group(0))

    def number(self):
        self._skip_ws()
        m = self.NUMBER.match(self.d, self.p)
        assert m, "no number at %d" % self.p
        self.p = m.end()
        return float(m.group(0))

    def skip_lines(self, n):
        for _ in range(n):
            nl = self.d.find(b"\n", self.p)
            self.p = len(self.d) if nl < 0 else nl + 1

    def char(self):
        c = self.d[self.p:self.p + 1].decode("latin-1")
        self.p += 1
        return c

    def field(self, last_field=False):
        """One tab-separated field; its first character is always taken."""
        out = self.char()
        if out == "\t" or (last_field and out == "\n"):
            return out
        while True:
            c = self.char()
            if c == "\t":
                if last_field:
                    out += c
                return out
            if c == "\n" and last_field:
                return out
            assert c != "", "field runs into the end of the file"
            out += c

    def find_section(self, word):
        tok = self.token()
        while True:
            while tok != "Begin":
                assert tok != "", "section %s not found" % word
                self.skip_lines(1)
                tok = self.token()
            tok = self.token()
            if tok == word:
                return


def stricmp_equal(left, right):
    """The program's case-blind comparison: characters are equal when their codes differ by a
    multiple of 32."""
    i = 0
    while True:
        lc = left[i] if i < len(left) else "\0"
        rc = right[i] if i < len(right) else "\0"
        lv, rv = ord(lc), ord(rc)
        lv = lv - 256 if lv > 127 else lv
        rv = rv - 256 if rv > 127 else rv
        d = lv - rv
        if d % 32 != 0:
            return False
        if lc == "\0":
            return True
        i += 1


# ---------------------------------------------------------------------------------------
# Numerical routines

def r_mean(v):
    s = 0.0
    for x in v:
        s += x
    return s / len(v)


def r_median(v):
    s = sorted(v)
    n = len(s)
    if n % 2 == 1:
        return s[(n - 1) // 2]
    return (s[n // 2 - 1] + s[n // 2]) * 0.5


def stdev(v):
    n = len(v)
    assert n > 1
    s = 0.0
    for x in v:
        s += x
    mean = s / n
    ss = 0.0
    for x in v:
        d = x - mean
        ss += d * d
    return math.sqrt(ss / (n - 1))


COF = (76.18009173, -86.50532033, 24.01409822, -1.231739516, 1.20858003e-3, -5.36382e-6)


def gammln(xx):
    x = xx - 1.0
    tmp = x + 5.5
    tmp = tmp - (x + 0.5) * math.log(tmp)
    ser = 1.0
    for c in COF:
        x = x + 1.0
        ser = ser + c / x
    return math.log(2.50662827465 * ser) - tmp


FPMIN = 1e-30


def betacf(a, b, x):
    qab = a + b
    qap = a + 1.0
    qam = a - 1.0
    c = 1.0
    d = 1.0 - qab * x / qap
    if abs(d) < FPMIN:
        d = FPMIN
    d = 1.0 / d
    h = d
    for m in range(1, 1001):
        m2 = 2 * m
        aa = m * (b - m) * x / ((qam + m2) * (a + m2))
        d = 1.0 + aa * d
        if abs(d) < FPMIN:
            d = FPMIN
        c = 1.0 + aa / c
        if abs(c) < FPMIN:
            c = FPMIN
        d = 1.0 / d
        h = h * d * c
        aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2))
        d = 1.0 + aa * d
        if abs(d) < FPMIN:
            d = FPMIN
        c = 1.0 + aa / c
        if abs(c) < FPMIN:
            c = FPMIN
        d = 1.0 / d
        dl = d * c
        h = h * dl
        if abs(dl - 1.0) < 1.2e-7:
            return h
    raise RuntimeError("a or b too big, or MAXIT too small in betacf")


def betai(a, b, x):
    if x < 0.0 or x > 1.0:
        raise RuntimeError("Bad x in routine betai")
    if x == 0.0 or x == 1.0:
        bt = 0.0
    else:
        bt = math.exp(gammln(a + b) - gammln(a) - gammln(b) + a * math.log(x) + b * math.log(1.0 - x))
    if x < (a + 1.0) / (a + b + 2.0):
        return bt * betacf(a, b, x) / a
    return 1.0 - bt * betacf(b, a, 1.0 - x) / b


def order(values):
    """1-based positions of the values in ascending order; ties keep their input order."""
    return [i + 1 for i in sorted(range(len(values)), key=lambda i: values[i])]


def fcube(d):
    return d * (d * d)


def fsquare(d):
    return d * d


def lowest(x, y, n, xs, nleft, nright, w, userw, rw):
    """Local fit at xs; arrays are 1-based (element 0 unused). Returns (ok, ys)."""
    rng = x[n] - x[1]
    h = max(xs - x[nleft], x[nright] - xs)
    h9 = 0.999 * h
    h1 = 0.001 * h
    a = 0.0
    j = nleft
    while j <= n:
        w[j] = 0.0
        r = abs(x[j] - xs)
        if r <= h9:
            if r <= h1:
                w[j] = 1.0
            else:
                w[j] = fcube(1.0 - fcube(r / h))
            if userw:
                w[j] *= rw[j]
            a += w[j]
        elif x[j] > xs:
            break
        j += 1
    nrt = j - 1
    if a <= 0.0:
        return False, None
    for j in range(nleft, nrt + 1):
        w[j] /= a
    if h > 0.0:
        a = 0.0
        for j in range(nleft, nrt + 1):
            a += w[j] * x[j]
        b = xs - a
        c = 0.0
        for j in range(nleft, nrt + 1):
            c += w[j] * ((x[j] - a) * (x[j] - a))
        if math.sqrt(c) > 0.001 * rng:
            b /= c
            for j in range(nleft, nrt + 1):
                w[j] *= (b * (x[j] - a) + 1.0)
    ys = 0.0
    for j in range(nleft, nrt + 1):
        ys += w[j] * y[j]
    return True, ys


def clowess(x0, y0, f, nsteps, delta):
    """Cleveland's LOWESS over 0-based lists; returns the fitted values."""
    n = len(x0)
    x = [0.0] + list(x0)
    y = [0.0] + list(y0)
    ys = [0.0] * (n + 1)
    rw = [0.0] * (n + 1)
    res = [0.0] * (n + 1)
    if n < 2:
        return list(y0)
    ns = max(2, min(n, int(f * n + 1e-7)))
    for it in range(1, nsteps + 2):
        nleft, nright, last, i = 1, ns, 0, 1
        while True:
            while nright < n and x[i] - x[nleft] > x[nright + 1] - x[i]:
                nleft += 1
                nright += 1
            ok, fit = lowest(x, y, n, x[i], nleft, nright, res, it > 1, rw)
            ys[i] = fit if ok else y[i]
            if last < i - 1:
                denom = x[i] - x[last]
                for j in range(last + 1, i):
                    alpha = (x[j] - x[last]) / denom
                    ys[j] = alpha * ys[i] + (1.0 - alpha) * ys[last]
            last = i
            cut = x[last] + delta
            i = last + 1
            while i <= n:
                if x[i] > cut:
                    break
                if x[i] == x[last]:
                    ys[i] = ys[last]
                    last = i
                i += 1
            i = max(last + 1, i - 1)
            if last >= n:
                break
        for k in range(1, n + 1):
            res[k] = y[k] - ys[k]
        if it > nsteps:
            break
        srt = sorted(abs(res[k]) for k in range(1, n + 1))
        m1 = n // 2
        if n % 2 == 1:
            cmad = 6.0 * srt[m1]
        else:
            m2 = n - m1 - 1
            cmad = 3.0 * (srt[m1] + srt[m2])
        c9 = 0.999 * cmad
        c1 = 0.001 * cmad
        for k in range(1, n + 1):
            r = abs(res[k])
            if r <= c1:
                rw[k] = 1.0
            elif r <= c9:
                rw[k] = fsquare(1.0 - fsquare(r / cmad))
            else:
                rw[k] = 0.0
    return ys[1:]


def lowess_normalization(rows, f=2.0 / 3.0, iters=3, delta_fraction=0.01):
    """rows[0] is the reference; rows[1:] are corrected in place."""
    nc = len(rows)
    n = len(rows[0])
    A = []
    for s in range(n):
        p = 1.0
        for c in range(nc):
            if rows[c][s] > 0.0:
                p *= rows[c][s]
        A.append(math.log(p) / nc)
    ref = list(rows[0])
    for j in range(1, nc):
        M = []
        for s in range(n):
            num = rows[j][s] if rows[j][s] > 0.0 else 1.0
            den = ref[s] if ref[s] > 0.0 else 1.0
            M.append(math.log(num / den))
        o = order(A)
        sa = sorted(A)
        delta = (sa[-1] - sa[0]) * delta_fraction
        mo = [M[o[k] - 1] for k in range(n)]
        fit = clowess(sa, mo, f, iters, delta)
        rank = order(o)
        for s in range(n):
            rows[j][s] = rows[j][s] / math.exp(fit[rank[s] - 1])


# ---------------------------------------------------------------------------------------
# Formatting

def num_cell(v):
    return ("%.2e\t" % v) if abs(v) > 100000 else ("%f\t" % v)


def name_cell(name):
    if name == "" or name[0] == "\t":
        return name
    return name + "\t"


def spot_range(g, reps):
    if reps > 1:
        return "%3d-%3d\t" % ((g - 1) * reps + 1, g * reps)
    return "%3d\t" % g


# ---------------------------------------------------------------------------------------
# One run

class Console:
    def __init__(self):
        self.parts = []

    def __call__(self, text):
        self.parts.append(text)

    def any(self):
        self.parts.append(ANY)

    def text(self):
        return "".join(self.parts)


class Answers:
    def __init__(self, text):
        self.toks = text.split()

    def token(self):
        return self.toks.pop(0)

    def integer(self):
        m = re.match(r"[+-]?\d+", self.token())
        return int(m.group(0)) if m else 0


CASE_STR = [None, "Case1", "Case2", "Case3", "Case4", "Case5"]
STARS = "*" * 72
SOURCE = ["          Array", "        Variety", "           Gene", " Variety x Gene", "   Array x Gene",
          "       Residual", "Corrected Total"]
MODEL_LINE = {1: "         log(y)=mu+Ai+Vk+Gg+(AG)ig+(VG)kg+Eikg\n",
              2: "         log(y)=mu+Ai+Vk+Gg+(VG)kg+Eikg\n"}
MENU_LINE = {1: "Model 1:     log(y)=mu+Ai+Vk+Gg+(AG)ig+(VG)kg+Eikg\n\n",
             2: "Model 2:     log(y)=mu+Ai+Vk+Gg+(VG)kg+Eikg\n"}


def anova_fit(y, A, V, G, model):
    """y[i][k][g], 1-based lists. Returns rows [(source, df, ss, ms, F, p)], R-square, fold changes."""
    N = A * V * G
    mAG = [[0.0] * (G + 1) for _ in range(A + 1)]
    arr_mean = [0.0] * (A + 1)
    S2 = 0.0
    for i in range(1, A + 1):
        t = 0.0
        for g in range(1, G + 1):
            s = 0.0
            for k in range(1, V + 1):
                s += y[i][k][g]
                S2 += y[i][k][g] * y[i][k][g]
            mAG[i][g] = s / V
            t += mAG[i][g]
        arr_mean[i] = t / G
    gm = 0.0
    for i in range(1, A + 1):
        gm += arr_mean[i]
    gm = gm / A
    mVG = [[0.0] * (G + 1) for _ in range(V + 1)]
    var_mean = [0.0] * (V + 1)
    for k in range(1, V + 1):
        t = 0.0
        for g in range(1, G + 1):
            s = 0.0
            for i in range(1, A + 1):
                s += y[i][k][g]
            mVG[k][g] = s / A
            t += mVG[k][g]
        var_mean[k] = t / G
    gene_mean = [0.0] * (G + 1)
    for g in range(1, G + 1):
        s = 0.0
        for i in range(1, A + 1):
            s += mAG[i][g]
        gene_mean[g] = s / A
    arrEff = [0.0] + [arr_mean[i] - gm for i in range(1, A + 1)]
    varEff = [0.0] + [var_mean[k] - gm for k in range(1, V + 1)]
    geneEff = [0.0] + [gene_mean[g] - gm for g in range(1, G + 1)]
    AGeff = [[0.0] * (G + 1)] + [[0.0] + [mAG[i][g] - arr_mean[i] - geneEff[g] for g in range(1, G + 1)]
                                 for i in range(1, A + 1)]
    VGeff = [[0.0] * (G + 1)] + [[0.0] + [mVG[k][g] - var_mean[k] - geneEff[g] for g in range(1, G + 1)]
                                 for k in range(1, V + 1)]

    def sumsq(v):
        s = 0.0
        for e in v:
            s += e * e
        return s

    ss_array = V * G * sumsq(arrEff[1:])
    ss_var = A * G * sumsq(varEff[1:])
    ss_gene = A * V * sumsq(geneEff[1:])
    ss_vg = A * sumsq([VGeff[k][g] for k in range(1, V + 1) for g in range(1, G + 1)])
    ss_ag = V * sumsq([AGeff[i][g] for i in range(1, A + 1) for g in range(1, G + 1)])
    ss_tot = S2 - N * (gm * gm)
    ss_res = 0.0
    for i in range(1, A + 1):
        for k in range(1, V + 1):
            for g in range(1, G + 1):
                fitted = gm + arrEff[i] + varEff[k] + geneEff[g]
                if model == 1:
                    fitted = fitted + AGeff[i][g]
                fitted = fitted + VGeff[k][g]
                r = y[i][k][g] - fitted
                ss_res += r * r
    effects = [(0, A - 1, ss_array), (1, V - 1, ss_var), (2, G - 1, ss_gene), (3, (V - 1) * (G - 1), ss_vg)]
    if model == 1:
        effects.append((4, (A - 1) * (G - 1), ss_ag))
        df_res = (A - 1) * (V - 1) * G
    else:
        df_res = (A - 1) * (G - 1) + (A - 1) * (V - 1) * G
    rows = []
    for src, d, ss in effects:
        ms = ss / d
        F = df_res * ms / ss_res
        p = 1.0 - betai(d / 2.0, df_res / 2.0, d * F / (df_res + d * F))
        rows.append((src, d, ss, ms, F, p))
    ms_res = ss_res / df_res
    rows.append((5, df_res, ss_res, ms_res, None, None))
    rows.append((6, N - 1, ss_tot, None, None, None))
    rsq = 1.0 - ss_res / ss_tot
    fold = {}
    for g in range(1, G + 1):
        for k in range(1, V):
            d = VGeff[k][g] - VGeff[V][g]
            t = abs(d) * math.sqrt(0.5 * A * G) / math.sqrt((G - 1) * ms_res)
            fold[g, k] = (math.exp(d), betai(df_res / 2.0, 0.5, df_res / (df_res + t * t)))
    return rows, rsq, fold


def table_rows(rows):
    out = ""
    for src, d, ss, ms, F, p in rows:
        if F is not None:
            out += "%s\t%d\t%f\t%f\t%f\t%f\n" % (SOURCE[src], d, ss, ms, F, p)
        elif ms is not None:
            out += "%s\t%d\t%f\t%f\t\t\n" % (SOURCE[src], d, ss, ms)
        else:
            out += "%s\t%d\t%f\t\t\t\n" % (SOURCE[src], d, ss)
    return out


def run(fixture_dir, answers_text):
    """Plays one run over the files of fixture_dir; returns (console text, {file name: bytes})."""
    con = Console()
    ans = Answers(answers_text)
    existing = set(os.listdir(fixture_dir))
    written = {}

    # Banner
    rule71 = "  " + "-" * 71 + "\n"
    rule72 = "  " + "-" * 72
    con(rule71 + rule71)
    con.any()  # seven lines of lettering
    con(rule72 + "\n          Thank you for using Virelda 1.0b for Linux.               \n" + rule72 +
        "\n  This program is designed to perform statistical analysis for \n" +
        "\n  QuantArray output data sets, and to merge several data sets. \n" + rule72)

    # Set-up dialogue (the fixtures give valid answers here)
    con("\n\nInput the number of arrays:  ")
    NA = ans.integer()
    assert NA > 0
    con("\nInput the number of replicated spots in each array:  ")
    NR = ans.integer()
    assert NR > 0
    con("\n\nHow many channels you have in each array? \n\nPlease enter the NUMBER of CHANNELS:  ")
    NC = ans.integer()
    con("\n\n")
    assert 2 <= NC <= 5
    NK = NC - 1
    con("\nInput the file names of the QuantArray data to be Analyzed")
    con("\n        (no space allowed in a filename):  \n\n")
    con("\n")
    names = [None]
    for a in range(1, NA + 1):
        con("\n Array %d:  " % a)
        nm = ans.token()
        assert nm in existing and nm not in names
        names.append(nm)
    con("\n\nThe data sets you want to analyze are\n")
    for a in range(1, NA + 1):
        con("  Array %d:\t %s\n" % (a, names[a]))
    con("\n\n")

    # File check and header of the first file
    streams = [None]
    for a in range(1, NA + 1):
        with open(os.path.join(fixture_dir, names[a]), "rb") as fh:
            st = Stream(fh.read())
        assert st.token() == "User"
        streams.append(st)
    st = streams[1]
    st.skip_lines(6)
    st.token()
    version = st.integer()
    con("Version = %d\n" % version)
    st.skip_lines(4)
    for label, ntok in (("ArrayRows", 2), ("ArrayColumns", 2), ("Rows", 1), ("Columns", 1)):
        for _ in range(ntok):
            st.token()
        con("%s = %d\n" % (label, st.integer()))
    st.skip_lines(7)
    for _ in range(3):
        st.token()
    con("ArraySpots = %d\n" % st.integer())
    st.token()
    st.token()
    S = st.integer()
    con("SpotNumber = %d\n" % S)
    con("\n")

    # Image sections with the control/case detection
    chname = {}
    dye = {}
    image = {}
    control = {}
    case = {}
    for a in range(1, NA + 1):
        st = streams[a]
        if a > 1:
            st.skip_lines(27)
        st.find_section("Image")
        st.skip_lines(2)
        con("  Data Set %d:\t %s\n" % (a, names[a]))
        con("Channel (Fluor.)\tImage Files:\n")
        count = 0
        for c in range(1, NC + 1):
            fields = [st.field() for _ in range(9)] + [st.field(last_field=True)]
            label = fields[9]
            if "Control" in label:
                control[a] = c
            elif "Case" in label:
                for k in range(1, NK + 1):
                    if stricmp_equal(label, CASE_STR[k]):
                        case[a, k] = c
                    con("string=%s\n" % label)
                    con("CaseStr[%d]=%s\n" % (k, CASE_STR[k]))
            else:
                count += 1
                case[a, count] = c
                con("string=%s\n" % label)
                con("Case[%d][%d]=%d\n" % (a, count, c))
            chname[a, c] = fields[0][:10]
            dye[a, c] = fields[2][:10]
            image[a, c] = fields[1].split("\\")[-1][:100]
        con("ControlChannel[%d]=%d\n" % (a, control[a]))
        for k in range(1, NK + 1):
            con("Case[%d][%d]=%d\n" % (a, k, case[a, k]))
        con("\n\n")

    # Dyes (the fixtures carry every dye symbol)
    assert all(len(dye[a, c]) >= 2 for a in range(1, NA + 1) for c in range(1, NC + 1))
    same_dyes = 1
    for c in range(1, NC + 1):
        for a in range(2, NA + 1):
            if not stricmp_equal(dye[a, c], dye[1, c]):
                same_dyes = 0
    dyecode = {}
    for c in range(1, NC + 1):
        dyecode[1, c] = c
        for a in range(2, NA + 1):
            if same_dyes:
                dyecode[a, c] = c
            else:
                dyecode[a, c] = sum(d for d in range(1, NC + 1) if stricmp_equal(dye[a, c], dye[1, d]))
                assert dyecode[a, c] != 0

    # Data sections
    con("\n\nYou have %d channels in each array." % NC)
    NG = S // NR
    con("The Total Number of Gene is %d.\n" % NG)
    inten = {a: {c: [0.0] * (S + 1) for c in range(1, NC + 1)} for a in range(1, NA + 1)}
    gene_name = [None] * (S + 1)
    for a in range(1, NA + 1):
        st = streams[a]
        st.find_section("Measurements")
        st.skip_lines(2)
        st.integer()
        st.skip_lines(S + 1)
        st.find_section("Data")
        st.skip_lines(2)
        for s in range(1, S + 1):
            for _ in range(5):
                st.integer()
            assert st.char() == "\t"
            gene_name[s] = st.field()[:500]
            for c in range(1, NC + 1):
                st.number()
                st.number()
                i_val = st.number()
                b_val = st.number()
                if version == 3:
                    for _ in range(8):
                        st.number()
                inten[a][c][s] = i_val - b_val
            for _ in range(3):
                st.number()

    # Global normalization
    con("\nWhich kind of Simple Normalization you want to use?\n1 --- Normalization to Mean\n"
        "2 --- Normalzation to Median\n\nPlease enter 1 or 2 to make your choice:  ")
    method = ans.integer()
    con("\n")
    while method not in (1, 2):
        con("\n\aInvalid Input! You are expected to enter 1 or 2.\nPlease enter your choice again:  ")
        method = ans.integer()
        con("\n")
    con("You have chosen Normalization to mean. " if method == 1 else
        "You have chosen Normalization to median. ")
    con("\n\n")
    summary = {}
    for a in range(1, NA + 1):
        for c in range(1, NC + 1):
            vals = inten[a][c][1:]
            if method == 1:
                s_ = 0.0
                cnt = 0.0
                for v in vals:
                    if v >= 0:
                        s_ += v
                        cnt += 1.0
                summary[a, c] = s_ / cnt
            else:
                summary[a, c] = r_median(vals)
    for a in range(1, NA + 1):
        con("Data Set %d:\n" % a)
        con("Channel:" + "".join("\t channel %d" % c for c in range(1, NC + 1)) + "\n")
        con(("   Mean:" if method == 1 else "   Median:") +
            "".join("\t %f" % summary[a, c] for c in range(1, NC + 1)))
        con("\n\n")
    for a in range(1, NA + 1):
        for c in range(1, NC + 1):
            for s in range(1, S + 1):
                inten[a][c][s] = inten[a][c][s] / summary[a, c]

    # Lowess normalization
    con("\n\n" + STARS + "\n")
    con("In order to adjust the Dye effect,\n" "you may want to use the nonlinear normalization\n"
        "---Lowess Fit Method---to normalize your ratios.\n\n" "References for Lowess Normalization:\n\n")
    con.any()  # the citations
    con("\n" + STARS + "\n\n" + "\n")
    con("\n\nLowess Fit Normalization is Running.\n" + "\nPlease wait.")
    dots_per_pass = len(range(0, S, 1000))
    for a in range(1, NA + 1):
        chan_order = [c for _, c in sorted((dyecode[a, c], c) for c in range(1, NC + 1))]
        rows = [list(inten[a][c][1:]) for c in chan_order]
        lowess_normalization(rows)
        for m, c in enumerate(chan_order):
            inten[a][c][1:] = rows[m]
        con("." * (dots_per_pass * (1 + 3 * (NC - 1))))
    assert S < 100000

    # Ratio and gene tables
    ratio = {}
    for a in range(1, NA + 1):
        for s in range(1, S + 1):
            for k in range(1, NK + 1):
                ctl = inten[a][control[a]][s]
                cas = inten[a][case[a, k]][s]
                ratio[a, k, s] = 0.0 if ctl <= 0 or cas <= 0 else cas / ctl
    gene_ratio = {}
    glm = {}
    for g in range(1, NG + 1):
        for a in range(1, NA + 1):
            for c in range(1, NC + 1):
                ch = case[a, c] if c < NC else control[a]
                prod = 1.0
                cnt = 0
                for r in range(1, NR + 1):
                    v = inten[a][ch][(g - 1) * NR + r]
                    if v > 0:
                        prod *= v
                        cnt += 1
                glm[a, c, g] = math.log(prod) / cnt if cnt >= 1 else 0.0
            for r in range(1, NR + 1):
                for k in range(1, NK + 1):
                    gene_ratio[g, k, (a - 1) * NR + r] = ratio[a, k, (g - 1) * NR + r]

    # Normalized-data file
    def choose_normalized():
        con("\n\nType in the file name you want save your normalized data:\n\n")
        while True:
            nm = ans.token()
            con("\n\n")
            if nm in existing:
                con("\aFile <%s> exists! Do you want to overwrite the file: %s?\n" % (nm, nm))
                con("Y----YES  or N----NO? Please choose Y or N.\n")
                if ans.token() != "y":
                    con("Type in another file name you want save your normalized data:\n")
                    continue
            return nm

    norm_name = choose_normalized()
    con("\n\n")
    t = "\nNormalized Data Files:\t\t\t" + "".join(" %s\t" % names[a] for a in range(1, NA + 1)) + "\n"
    t += "Normalization Information:\n"
    if method == 1:
        t += "Method: Normalization to Mean \n\n" + "Mean Intensities(Backgound Subtracted): \n\n"
    else:
        t += "Method: Normalization to Median \n\n" + "Median Intensities(Backgound Subtracted): \n\n"
    t += "".join(" \t Channel %d " % c for c in range(1, NC + 1)) + "\n"
    for a in range(1, NA + 1):
        t += " %s\t" % names[a] + "".join(" %f\t" % summary[a, c] for c in range(1, NC + 1)) + "\n\n"
    t += "Lowess Fit Normalization Was Used After the Above Normalization.\n\n"
    t += "\n"
    t += "Dyes (Fluorophors) Used the for the %d Arrays are\n" % NA
    t += "".join("\tChannel %d" % c for c in range(1, NC + 1)) + "\n"
    if same_dyes:
        t += "Arrays %d - %d" % (1, NA) + "".join("\t%s" % dye[1, c] for c in range(1, NC + 1)) + "\n"
    else:
        for a in range(1, NA + 1):
            t += "Array %d" % a + "".join("\t%s" % dye[a, c] for c in range(1, NC + 1)) + "\n"
    t += "Begin data\n"
    t += "\t\t" + "".join(names[a] + "\t" * (NC + NK) for a in range(1, NA + 1)) + "\n"
    t += "Number\t Gene Name\t"
    for a in range(1, NA + 1):
        t += "".join("Ch.%d Intensity \t" % c for c in range(1, NC + 1))
        t += "".join("Case%d(Ch%d)/Control(Ch%d) Ratio\t" % (k, case[a, k], control[a]) for k in range(1, NK + 1))
    t += "\n"
    for s in range(1, S + 1):
        t += "%d\t" % s + name_cell(gene_name[s])
        for a in range(1, NA + 1):
            t += "".join("%f\t " % inten[a][c][s] for c in range(1, NC + 1))
            t += "".join(num_cell(ratio[a, k, s]) for k in range(1, NK + 1))
        t += "\n"
    written[norm_name] = t
    existing.add(norm_name)

    # Design display and the ANOVA
    if NA > 1:
        if NC == NA:
            latin = all(sum(dyecode[a, c] for a in range(1, NA + 1)) == NC * (NC + 1) // 2
                        for c in range(1, NC + 1))
            cell = "%d (%s)      \t"
            if latin:
                con("It seems that you have a %d x %d Latin square experiment.\n" % (NA, NC))
                con("The Latin Experimental Design Matrix is \n\n")
        else:
            latin = True
            cell = "%d (%s)\t"
            con("The Experimental Design Matrix is \n\n")
        if latin:
            con("".join("\t        Ch.%d:" % c for c in range(1, NC + 1)) + "\n\n")
            for a in range(1, NA + 1):
                con("Array %d:\t" % a + "".join(cell % (dyecode[a, c], dye[a, c]) for c in range(1, NC + 1)) + "\n")
        con("\n" "You have the option to perform the Analysis of Variance for your Gene\n" "expression microarrays.\n")
        con("\n\n" + STARS + "\n" + "You have option to use ANOVA method to analyze your microarray data.\n")
        con.any()  # the literature reference
        con("\n" + STARS + "\n\n")
        con("\n\n" "Do you want to Perform ANOVA to analyze your data?\n\n" "Y----YES  or N----NO? Please choose Y or N.\n")
        yn = ans.token()
        while yn not in ("y", "n"):
            con("\n\n\aInvalid Input! You are expected to enter Y (Yes) or N (No)!\n\n" "Please  answer Y--Yes or N--No. ")
            yn = ans.token()
        con("\n\n")
        if yn == "y":
            anova_stage(con, ans, written, glm, NA, NC, NG, NR, gene_name, control, case)

    # Replicate statistics
    M = NR * NA
    stats = {}
    zero_spots = {}
    outlier_spots = {}
    array_ratio = {}
    for k in range(1, NK + 1):
        for a in range(1, NA + 1):
            zero_spots[k, a] = 0
            outlier_spots[k, a] = 0
            for g in range(1, NG + 1):
                s_ = 0.0
                cnt = 0
                for r in range(1, NR + 1):
                    v = gene_ratio[g, k, (a - 1) * NR + r]
                    if v > 0:
                        s_ += v
                        cnt += 1
                array_ratio[a, k, g] = s_ / cnt if cnt else 0.0

    def arr_of(j):
        return (j - 1) // NR + 1

    for g in range(1, NG + 1):
        for k in range(1, NK + 1):
            xs = [gene_ratio[g, k, j] for j in range(1, M + 1)]
            st_ = {"used": 0, "out": 0, "p": -1.0}
            stats[k, g] = st_
            for j in range(1, M + 1):
                if xs[j - 1] == 0:
                    zero_spots[k, arr_of(j)] += 1
            u = sorted(v for v in xs if v != 0)
            if len(u) == 0:
                continue
            if len(u) == 1:
                st_.update(mean=u[0], median=u[0], sd=0.0, lmean=math.log(u[0]) / math.log(2.0), lsd=0.0, used=1)
                continue
            while len(u) >= 3 and r_mean(u) / r_median(u) > 2:
                dropped = u.pop()
                st_["out"] += 1
                for j in range(1, M + 1):
                    if xs[j - 1] == dropped:
                        outlier_spots[k, arr_of(j)] += 1
            if len(u) == 2 and u[1] / u[0] > 8:
                for j in range(1, M + 1):
                    if xs[j - 1] == u[0]:
                        outlier_spots[k, arr_of(j)] += 1
                for j in range(1, M + 1):
                    if xs[j - 1] == u[1]:
                        outlier_spots[k, arr_of(j)] += 1
                st_["out"] += 2
                continue
            n = len(u)
            logs = [math.log(v) / math.log(2.0) for v in u]
            lmean = r_mean(logs)
            lsd = stdev(logs)
            tval = math.sqrt(n) * lmean / lsd
            df = n - 1.0
            st_.update(mean=r_mean(u), median=r_median(u), sd=stdev(u), lmean=lmean, lsd=lsd, used=n,
                       p=betai(df / 2.0, 0.5, df / (df + tval * tval)))

    # Merge result files
    merge_names = [None]
    for k in range(1, NK + 1):
        while True:
            con("Type in the file names you want save your merge results for ratio Case%d(Ch%d)/Control(Ch%d).\n"
                % (k, case[1, k], control[1]))
            nm = ans.token()
            if nm in existing:
                con("\aFile %s exists! Do you want to overwrite the file: <%s>?\n" % (nm, nm))
                con("Y----YES  or N----NO? Please choose Y or N.\n")
                if ans.token() != "y":
                    continue
            break
        merge_names.append(nm)
        t = "\n\n"
        t += "\t\t\t\tResults for Ratio: Case%d(Ch%d)/Control(Ch%d).\n\n" % (k, case[1, k], control[1])
        t += "The number of data sets merged:\t\t\t\t\t %d\n" % NA
        t += "The number of genes in each file:\t\t\t\t\t %d\n" % NG
        t += "The nummber of replicated spots in each file:\t\t\t\t\t %d\n\n" % NR
        t += "Image Information:\n"
        if same_dyes:
            t += ("Since the experimental designs of all the data sets are the same,\n"
                  "the following information is listed only for the first data set.\n\n\n")
        for a in (range(1, 2) if same_dyes else range(1, NA + 1)):
            t += "  Data Set %d:\t\t %s\n" % (a, names[a])
            t += "Channel (Fluor.)\t\tImage Files:\n"
            for c in range(1, NC + 1):
                t += "%2.3s(%2.3s)\t%s\n" % (chname[a, c], dye[a, c], image[a, c])
            t += "\n"
        t += "\n" "The number of spots not used in ratio calculation in each data set:\n"
        t += "".join("%s\t" % names[a] for a in range(1, NA + 1)) + "\n"
        t += "".join("%d\t" % (zero_spots[k, a] + outlier_spots[k, a]) for a in range(1, NA + 1)) + "\n" + "\n"
        t += "The number of outliers found in each data set:\n"
        t += "".join("%s\t" % names[a] for a in range(1, NA + 1)) + "\n"
        t += "".join("%d\t" % outlier_spots[k, a] for a in range(1, NA + 1)) + "\n" + "\n"
        t += "Number\t Name\t" + "".join("%s-Ratio\t" % names[a] for a in range(1, NA + 1))
        t += ("Mean of Ratio\t" "StDev of Ratio\t" "Median of Ratio\t" "Mean of Log2-Ratio\t"
              "StDev of Log2-Ratio\t" "P-Value(T-Test)\t" "Spots used\t" "Outliers Found\n")
        for g in range(1, NG + 1):
            st_ = stats[k, g]
            t += spot_range(g, NR) + name_cell(gene_name[g * NR])
            t += "".join(num_cell(array_ratio[a, k, g]) for a in range(1, NA + 1))
            if st_["used"] != 0:
                t += "".join(num_cell(st_[key]) for key in ("mean", "sd", "median", "lmean", "lsd"))
            else:
                t += "-\t" * 5
            t += "-\t" if st_["p"] < 0 else "%f\t" % st_["p"]
            t += "%d\t" % st_["used"] + "%d\n" % st_["out"]
        written[nm] = t
        existing.add(nm)

    if NC == 2:
        con("\n\n\nOK!\n Check output files <%s> and <%s> for results.\n\n" % (merge_names[1], norm_name))
    else:
        con("\n\n\n\t\t\tOK!\n\n\n Check output files ")
        con(" %s, " % norm_name)
        con(", ".join(merge_names[1:NK]))
        con("  and %s  for results.\n\n" % merge_names[NK])
    con.any()  # credits
    assert not ans.toks, "answers left over: %r" % ans.toks
    return con.text(), written


def anova_stage(con, ans, written, glm, A, V, G, NR, gene_name, control, case):
    NK = V - 1
    slots = [None, "AnovaTable1.txt", "AnovaTable2.txt"]
    saved = 0
    other = 0
    con("You can choose a model from the following:\n\n")
    con(MENU_LINE[1])
    con(MENU_LINE[2])
    con("\n\n")
    while True:
        con("Model--->  ")
        model = ans.integer()
        con("\n\n")
        if model in (1, 2):
            break
        con("\aError: model must be 1 or 2!\n" "Please make your choice again.\n\n")
    y = [None] + [[None] + [[None] + [glm[i, k, g] for g in range(1, G + 1)] for k in range(1, V + 1)]
                  for i in range(1, A + 1)]

    def yes_no():
        a = ans.token()
        while a not in ("y", "n"):
            con("\n\n\aPlease press Y for Yes or N for No.\n" "Please make your choice again.\n\n")
            a = ans.token()
        return a

    while True:
        rows, rsq, fold = anova_fit(y, A, V, G, model)
        con("ANOVA Table for Model %d:\n\n" % model)
        con(MODEL_LINE[model])
        con("\n\n" "Source     \tDF      \tSS      \tMS       \tF-value       \tP-value\n")
        con(table_rows(rows))
        con("\n\n" "R-square=\t%f\n" % rsq)
        con("\n\n Do you want save the current ANOVA results\n" "\nPlease answer Y or N:")
        if yes_no() == "y":
            saved += 1
            con("\n\n Do you want save the current ANOVA results\n" "in file <%s>\n" % slots[saved] +
                "\nPlease answer Y or N:")
            if yes_no() == "n":
                con("\n\nPlease type in the file name you want to save the ANOVA table \n"
                    "and the results of estimated fold changes:\n")
                slots[saved] = ans.token()
            t = "\n\n" "       ANOVA Table for Model:\n\n" + MODEL_LINE[model] + "\n"
            t += "Source\tDF\tSS\tMS\tF-value\tP-value\n" + table_rows(rows) + "\n\n" + "R-square=\t%f\n" % rsq
            t += "\n\n     The Estimated Fold Changes and P-values\n\n"
            t += "Number\t Gene Name\t" + "".join(
                "Case%d(Ch%d)/Control(Ch%d) Ratio\tP-value\t" % (k, case[1, k], control[1]) for k in range(1, NK + 1))
            t += "\n"
            for g in range(1, G + 1):
                t += spot_range(g, NR) + name_cell(gene_name[g * NR])
                t += "".join("%f\t%f\t" % fold[g, k] for k in range(1, NK + 1))
                t += "\n"
            written[slots[saved]] = t
        if other:
            break
        con("\n\n\n Do you want to try the other model?\n\n" "Please answer Y or N:")
        a = ans.token()
        con("\n\n")
        while a not in ("y", "n"):
            con("\aPlease press Y for Yes or N for No.\n" "Please make your choice again.\n\n")
            a = ans.token()
            con("\n\n")
        if a == "n":
            break
        other = 1
        model = 2 if model == 1 else 1
        con(MENU_LINE[model])
    con("\n\n Ok! Check out the ANONA results given in\n\n")
    con(" and ".join("<%s>" % slots[i] for i in range(1, saved + 1)) + ("." if saved else ""))
    con("\n\n")
