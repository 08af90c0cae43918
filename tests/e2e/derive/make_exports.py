#!/usr/bin/env python3
"""Writes the QuantArray export files and answer files of the pipeline fixtures.

The files are committed; run this only to change a fixture, then run derive.py to
recompute the expected outputs. Python 3 standard library only.

    python3 tests/e2e/derive/make_exports.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")


def header(version, spot_number, extra_lines_23_to_27=None, array_layout=(2, 2, 3, 2)):
    """Lines 1..27 of an export: the values sit on lines 7, 11-14, 21 and 22."""
    ar, ac, r, c = array_layout
    lines = [
        "User Name:\tbench-user",
        "Computer:\tSCANNER-2",
        "Date:\t2002-05-14",
        "Time:\t14:02:11",
        "Software:\tQuantArray",
        "Analysis Method:\tFixed Circle",
        "Version\t%d" % version,
        "Protocol:\tlab protocol 7",
        "Scanner:\tconfocal laser scanner",
        "Resolution:\t10 microns",
        "Array Rows\t%d" % ar,
        "Array Columns\t%d" % ac,
        "Rows\t%d" % r,
        "Columns\t%d" % c,
        "Array Row Spacing\t4500",
        "Array Column Spacing\t4500",
        "Row Spacing\t180",
        "Column Spacing\t180",
        "Spot Diameter\t120",
        "Interpolation:\tlinear",
        "Total Array Spots\t%d" % (ar * ac * r * c),
        "Spot Number\t%d" % spot_number,
    ]
    tail = extra_lines_23_to_27 or [
        "Begin Protocol Info",
        "Quantitation\tFixed",
        "Background\tLocal",
        "End Protocol Info",
        "Comment:\tnone",
    ]
    assert len(tail) == 5
    lines += tail
    assert len(lines) == 27
    return lines


IMAGE_HEADING = ("Channel\tImage File\tFluorophor\tLaser\tFilter\tLaser Power\tPMT Voltage"
                 "\tExcitation\tEmission\tLabel")


def channel_line(name, path, dye, label, laser, filt):
    return "\t".join([name, path, dye, str(laser), str(filt), "70", "650", str(laser), str(filt), label])


def measurements(spots, channels):
    out = ["Begin Measurements",
           "Number\tArray Row\tArray Column\tRow\tColumn\t" +
           "\t".join("ch%d Spot Area\tch%d Bkg Area" % (c, c) for c in range(1, channels + 1))]
    for s in range(1, spots + 1):
        out.append("\t".join([str(s), "1", "1", str((s - 1) // 6 + 1), str((s - 1) % 6 + 1)] +
                             ["%d\t%d" % (100 + 3 * s + c, 300 + 2 * s + c) for c in range(1, channels + 1)]))
    out.append("End Measurements")
    out.append("")
    return out


def data_section(version, names, values, extras=None):
    """values[s] = [(intensity_text, background_text), ...] per channel."""
    channels = len(values[0])
    heading = ["Number", "Array Row", "Array Column", "Row", "Column", "Name"]
    for c in range(1, channels + 1):
        heading += ["ch%d X Location" % c, "ch%d Y Location" % c, "ch%d Intensity" % c, "ch%d Background" % c]
        if version == 3:
            heading += ["ch%d %s" % (c, w) for w in ("Intensity Std Dev", "Background Std Dev", "Diameter",
                                                     "Area", "Footprint", "Circularity", "Spot Uniformity",
                                                     "Bkg Uniformity")]
    heading += ["Ignore Filter", "Flags", "Quality"]
    out = ["Begin Data", "\t".join(heading)]
    for s, (name, chans) in enumerate(zip(names, values), start=1):
        row, col = (s - 1) // 6 + 1, (s - 1) % 6 + 1
        fields = [str(s), "1", "1", str(row), str(col), name]
        for c, (inten, bkg) in enumerate(chans, start=1):
            fields += [str(1500 + 180 * (col - 1) + c - 1), str(1500 + 180 * (row - 1) + c - 1), inten, bkg]
            if version == 3:
                fields += extras(s, c)
        fields += ["0", "0", "0.%02d" % (60 + 3 * s % 40)]
        out.append("\t".join(fields))
    out.append("End Data")
    return out


def write(path, lines):
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def run1():
    """Two arrays, two channels, two replicated spots of six genes; array 2 swaps the dyes."""
    top = os.path.join(FIXTURES, "dye_swap_2x2")
    d = os.path.join(top, "input")
    os.makedirs(d, exist_ok=True)
    names1 = ["GENE_A", "GENE_A", "GENE B (v1)", "GENE B", "kinase-3", "kinase-3",
              "", "", "GENE_E", "GENE_E", "GENE_F", "GENE_F"]
    names2 = list(names1)
    names2[2] = "GENE B"
    # (intensity, background) of channel 1 and channel 2
    a1 = [(("1200", "200"), ("2300", "180")),
          (("1150.5", "210"), ("2100", "190")),
          (("5400", "300"), ("5000", "250")),
          (("5600", "320"), ("5300", "260")),
          (("300", "150"), ("900", "140")),
          (("280", "160"), ("150", "170")),      # channel 2 below its background
          (("800", "800"), ("1500", "200")),     # channel 1 exactly at background
          (("900", "250"), ("1700", "210")),
          (("15000", "400"), ("9000", "350")),
          (("14500", "420"), ("8800", "330")),
          (("2500", "220"), ("2400", "200")),
          (("2600", "230"), ("30000", "220"))]   # one case spot far too bright
    a2 = [(("2100", "180"), ("2500", "200")),
          (("2250", "190"), ("2400", "210")),
          (("5100", "250"), ("5200", "300")),
          (("4900", "260"), ("5500", "320")),
          (("400", "140"), ("1000", "150")),
          (("420", "150"), ("1.1e3", "160")),
          (("1300", "200"), ("2200", "210")),
          (("1400", "210"), ("2300", "220")),
          (("9500", "350"), ("8000", "400")),
          (("9500", "350"), ("8000", "400")),    # the same as the spot before
          (("2300", "200"), ("2600", "220")),
          (("2450", "210"), ("2500", "230"))]
    lines = header(2, 12, array_layout=(1, 2, 2, 3))
    lines += ["Begin Image Info", IMAGE_HEADING,
              channel_line("ch1", "C:\\QuantArray\\Scans\\swap01_cy3.tif", "Cy3", "Control", 543, 570),
              channel_line("ch2", "C:\\QuantArray\\Scans\\swap01_cy5.tif", "Cy5", "Case1", 633, 670),
              "End Image Info", ""]
    lines += measurements(12, 2) + data_section(2, names1, a1)
    write(os.path.join(d, "swap01.txt"), lines)
    # Array 2: an image-like section within the first 27 lines, which the reader must not see,
    # and the real one further down.
    decoy = ["Begin Image Thumbnail", IMAGE_HEADING,
             channel_line("th1", "thumb1.tif", "XX", "Case1", 1, 1),
             channel_line("th2", "thumb2.tif", "YY", "Control", 1, 1),
             "End Image Thumbnail"]
    lines = header(2, 12, decoy, array_layout=(1, 2, 2, 3))
    lines += ["Comment:\tdye swap of swap01", "Begin Image Info", IMAGE_HEADING,
              channel_line("ch1", "C:\\QuantArray\\Scans\\swap02_cy5.tif", "Cy5", "Control", 633, 670),
              channel_line("ch2", "C:\\QuantArray\\Scans\\swap02_cy3.tif", "Cy3", "Case1", 543, 570),
              "End Image Info", ""]
    lines += measurements(12, 2) + data_section(2, names2, a2)
    write(os.path.join(d, "swap02.txt"), lines)
    answers = ["2", "2", "2", "swap01.txt", "swap02.txt",
               "1",                      # normalization to mean
               "normalized.txt",
               "Y", "y",                 # ANOVA? (capital Y is rejected)
               "1", "y", "y",            # model 1, save, default name
               "y", "y", "y",            # other model, save, default name
               "merge.txt"]
    write(os.path.join(top, "answers.txt"), answers)


def run2():
    """One array, three channels, Version 3 records, three replicated spots; 14 spots."""
    top = os.path.join(FIXTURES, "three_channel_v3")
    d = os.path.join(top, "input")
    os.makedirs(d, exist_ok=True)
    names = ["alpha", "alpha", "alpha", "beta", "beta", "beta",
             "gamma 7", "gamma 7", "gamma 7", "delta", "delta", "delta", "rest", "rest"]
    v = [  # channel 1 (Case2), channel 2 (Control), channel 3 (Case1)
        (("1200", "150"), ("800", "120"), ("2400", "200")),
        (("1300", "160"), ("850", "110"), ("2300", "210")),
        (("1250", "155"), ("820", "125"), ("2500", "190")),
        (("600", "140"), ("3000", "130"), ("700", "180")),
        (("650", "130"), ("3100", "140"), ("720", "170")),
        (("630", "135"), ("2900", "150"), ("9800", "160")),   # one bright case-1 spot
        (("4000", "300"), ("4200", "280"), ("4100", "260")),
        (("4100", "310"), ("200", "280"), ("4300", "250")),   # control below background
        (("3900", "290"), ("4000", "270"), ("4000", "240")),
        (("20000", "500"), ("10000", "450"), ("5200", "400")),
        (("20100", "520"), ("9900", "460"), ("5150", "410")),
        (("19800", "510"), ("10100", "440"), ("5200", "405")),
        (("350", "350"), ("400", "100"), ("500", "120")),     # case-2 channel at background
        (("700", "100"), ("650", "110"), ("600", "115")),
    ]

    def extras(s, c):
        return ["%.2f" % (100 + 7.5 * s + c), "%.2f" % (20 + 1.25 * s), str(100 + s % 5 * 10 + c),
                str(150 + s), "0.%03d" % (900 + s), "0.%03d" % (800 + c * 10 + s), "0.%03d" % (700 + s),
                "0.%03d" % (600 + c)]

    lines = header(3, 14, array_layout=(1, 1, 3, 5))
    lines += ["Begin Image Info", IMAGE_HEADING,
              channel_line("chan1", "C:\\scans\\run2\\tri_cy3.tif", "Cy3", "Case2", 543, 570),
              channel_line("c", "tri_cy5.tif", "Cy5", "Control", 633, 670),
              channel_line("ch3", "D:\\x\\tri_a594.tif", "Alexa594", "Case1", 594, 620),
              "End Image Info", ""]
    lines += measurements(14, 3) + data_section(3, names, v, extras)
    write(os.path.join(d, "tri01.txt"), lines)
    answers = ["1", "3", "3", "tri01.txt",
               "3", "2",                       # 3 is refused, then the median
               "normalized.txt", "y",          # exists: overwrite it
               "old_merge.txt", "Y",           # exists: capital Y does not overwrite
               "ratio_case1.txt", "ratio_case2.txt"]
    write(os.path.join(top, "answers.txt"), answers)
    # Files present before the run: one to be overwritten, one to be left alone.
    write(os.path.join(d, "normalized.txt"), ["an older normalized-data file"] * 200)
    write(os.path.join(d, "old_merge.txt"), ["keep me"])


if __name__ == "__main__":
    run1()
    run2()
