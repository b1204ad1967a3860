#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into tests/fuzz/corpus/<name>/.

Each target's comment (tests/fuzz/<name>.cpp) gives its input layout: header
bytes, then parts cut by the separator "\\n~~\\n" (the first part, or each,
being an answer of the scale). The seeds are the answers, files and
documents of the protocol's own examples; rerun this after changing them.
Regression inputs kept in the corpus folders (named regress-*) are left
alone.
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SEP = b"\n~~\n"


def le16(n):
    return struct.pack("<H", n & 0xFFFF)


def le32(n):
    return struct.pack("<I", n & 0xFFFFFFFF)


def frame(cmd, table, data=b"", record=0):
    """A binary frame: letters, record, ',', length, ':', data, ':', sum, CR."""
    body = le32(record) + b"," + le16(len(data)) + b":" + data + b":"
    return bytes([ord(cmd), ord(table)]) + body + bytes([sum(body) & 0xFF]) + b"\r"


def xor(data):
    x = 0
    for b in data:
        x ^= b
    return x


def cp(text):
    return text.encode("cp1251")


ACCEPT_BIN = frame("G", "L", le32(1))
ACCEPT_TEXT = b"R:O\r\n"

seeds = {}


def seed(target, name, data):
    seeds.setdefault(target, []).append((name, data))


# ---------------------------------------------------------------- answers
seed("check_result", "bin-accept", b"2" + ACCEPT_BIN)
seed("check_result", "bin-refuse-x", b"3" + frame("N", "L", b"X"))
seed("check_result", "bin-refuse-c", b"2" + frame("N", "L", b"c"))
seed("check_result", "bin-data", b"2" + frame("W", "L", b"abc"))
seed("check_result", "bin-empty", b"2")
seed("check_result", "text-ok", b"4" + ACCEPT_TEXT)
seed("check_result", "text-e80", b"4R:E80\r\n")
seed("check_result", "text-e9a", b"4R:E9A\r\n")
seed("check_result", "text-e00", b"5R:E00\r\n")
seed("check_result", "text-e5-end", b"4xx:E5")
# Late answers to earlier frames before the write's own, in one burst.
seed("check_result", "text-late-accept", b"4W20F:O\r\nW20F:E80\r\n")
seed("check_result", "text-late-record", b"5W85A0216,0001L0006:D=01.2\x19W85A:O\r\n")
seed("check_result", "bin-late-accept", b"2" + ACCEPT_BIN + frame("N", "L", b"R"))
seed("check_result", "text-17-n81", b"5N12345:abcdefgh\x81:")
seed("check_result", "text-17-g", b"4G12345:abcdefgh1:")
seed("check_result", "none", b"0G:O:")

# ----------------------------------------------------------------- status
status = bytes([0, 1, 0, 0, 0, 0, 0, 0]) + le32(0) + le32(1250) + le32(12345) + le32(15432) + le32(12) + le16(1)
for settings, name in ((0x00, "unit0"), (0x08, "unit2"), (0x10, "unit4"), (0x04, "unit1"), (0x1C, "unit7"),
                       (0xC1, "area512-nostable")):
    seed("status", "bin-" + name, b"2" + bytes([settings]) + frame("W", "N", status))
unstable = bytearray(status)
unstable[1] = 0
seed("status", "bin-unstable", b"3\x01" + frame("W", "N", bytes(unstable)))
seed("status", "bin-short", b"2\xc0" + frame("W", "N", status[:20]))
text_status = b"I60:LN=000012.S=1.O=1.D=01.W=01250.T=-00100.P=0012345.Z=0015432.w=0.p=1.\r\n"
seed("status", "text", b"4\xc0" + text_status)
seed("status", "text-unstable", b"5\xa1" + text_status.replace(b"S=1", b"S=0"))
seed("status", "text-w-at-end", b"4\xe0I60:LS=1.W=01250")
seed("status", "none", b"0\x00")
seed("status", "text-late", b"4\xc0W20F:O\r\n" + text_status)
seed("status", "bin-late", b"2\x00" + frame("G", "L", le32(1)) + frame("W", "N", status))

# ---------------------------------------------------------------- version
ver = bytearray(20)
ver[6:8] = le16(12)
ver[8:10] = le16(3)
ver[14] = ord("A")
ver[15] = ord("B")
seed("version", "bin", b"2" + frame("W", "V", bytes(ver)))
ver5 = bytearray(ver)
ver5[6:8] = le16(5)
seed("version", "bin-one-digit", b"3" + frame("W", "V", bytes(ver5)))
seed("version", "bin-short", b"2WV\x00\x00\x00\x00,\x00\x00:")
seed("version", "text", b"4I00A023:F=0123ABCDEFG=\r\n")
seed("version", "text-no-field", b"5I00A023:X=0123ABCDEFG=\r\n")
seed("version", "none", b"0")

# --------------------------------------------------------------- category
cat = b"W32F08,0001L02E:" + b"N=01.D=0A." + cp("Молочное") + b"..G=01.E=01" + b".P=01.C=00.\r\n"
seed("category", "present", b"4" + cat + SEP + cat)
seed("category", "absent", b"5" + cat.replace(b".P=", b".Q=") + SEP + b"W32F08,0001L000:\r\n")
seed("category", "binary", b"2" + frame("W", "C", b"\x01\x00\x00\x00"))

# ---------------------------------------------------------- setup answers
def param_bin(num, value):
    return frame("W", "P", le32(num) + value)


seed("setup_param", "bin-number", b"2\x00" + le16(604) + b"\xff" + param_bin(604, le32(20)))
seed("setup_param", "bin-text", b"2\x00" + le16(801) + b"\x10" + param_bin(801, b"Shop"))
seed("setup_param", "bin-text-long", b"3\x00" + le16(802) + b"\x20" + param_bin(802, b"x" * 300))
seed("setup_param", "bin-empty", b"2\x00" + le16(802) + b"\x05" + param_bin(802, b""))
for value, name in ((b"D=03.abc", "abc"), (b"D=02.15", "15"), (b"D=02.1a", "1a"), (b"D=00.", "zero"),
                    (b"D=7F." + b"y" * 127, "127")):
    seed("setup_param", "text-" + name, b"4\x00" + le16(502) + b"\xff" + b"R85A01F6,0001:" + value + b"\r\n")
list40 = [404, 414, 419, 427, 428, 434, 438, 604, 701, 702, 703, 704, 705, 706, 707, 708, 717, 718, 720,
          801, 802, 803, 804, 805, 998, 999]
answers = SEP.join(param_bin(n, le32(1) if n < 800 else b"Text\"<&>") for n in list40)
seed("setup_param", "list-bin-csv", b"2" + bytes([1 | 1 << 2]) + b"\x00\x00\x06" + answers)
seed("setup_param", "list-bin-xml", b"2" + bytes([1 | 2 << 2]) + b"\x00\x00\x06" + answers)
seed("setup_param", "list-bin-small", b"3" + bytes([1 | 1 << 2]) + b"\x00\x00\x02" + answers)
seed("setup_param", "list-text-xml", b"4" + bytes([1 | 2 << 2]) + b"\x00\x00\x05" +
     SEP.join([b"R85A01F5,0001:D=01.1", b"R85A01F6,0001:D=03.abc", b"", b"R85A020E,0001:D=02.\"&"]))
seed("setup_param", "list-format0", b"5" + bytes([1]) + b"\x00\x00\x05")
# The answer names its parameter: a late one to another read before it.
seed("setup_param", "text-late", b"4\x00" + le16(535) + b"\xff" + b"W85A0216,0001L0006:D=01.2\x19" +
     b"R85A0217,0001:D=02.15\r\n")
seed("setup_param", "bin-late", b"2\x00" + le16(604) + b"\xff" + param_bin(438, le32(1)) + param_bin(604, le32(20)))
seed("setup_param", "text-empty-text", b"4\x00" + le16(641) + b"\xff" + b"R85A0281,0001:D=00.\r\n")
rule = frame("W", "B", le32(3) + b"\x04" + b"AB" + b"\x00" * 29)
seed("setup_param", "rule-bin", b"2\x02" + le16(3) + b"\x00" + rule)
seed("setup_param", "rule-text", b"4\x02" + le16(3) + b"\x00" + b"W21F08,0003L01B:T=01.D=0A." + cp("Правило ШК"))
seed("setup_param", "rule-refused", b"5\x02" + le16(3) + b"\x00" + b"R:E80")

# ------------------------------------------------------------- setup list
seed("setup_list", "bin-601-604", b"2\x00p601=\"1\" p604=\"99\"")
seed("setup_list", "text-entity", b"4\x00P801=\"a&quot;b\" p502=\"ABC\"")
seed("setup_list", "refused", b"4\x01p601=\"1\" p540=\"4\"")
seed("setup_list", "no-link", b"5\x02p601=\"1\" p708=\"1\" p604=\"1\"")
seed("setup_list", "dropped", b"2\x00p601 =\"1\" p60=\"1\" p801=\"" + b"z" * 40 + b"\"")
seed("setup_list", "many", b"4\x00" + b" ".join(b"p%03d=\"%d\"" % (n, n % 3) for n in range(500, 800, 3)))

# ------------------------------------------------------------- speed keys
for i, text in enumerate([b"1,2,3", b"5=100,200", b",7", b"F22", b"F23", b"0", b"200=5", b"",
                          b",".join(b"%d" % k for k in range(1, 146)), b"F=1,1=F22,f173, 7 ,9999999"]):
    seed("speed_keys", "parse-%d" % i, b"2\x00" + text)
table = b"W04F15,0000L280:" + b"\x00" * 3 + b"".join(le32(k) for k in range(160))
seed("speed_keys", "upload-vx20", b"4" + bytes([0x81]) + b"1,2,F22" + SEP + table + SEP + ACCEPT_TEXT + SEP +
     ACCEPT_TEXT)
seed("speed_keys", "upload-vx20-empty", b"4" + bytes([0x81]) + SEP + table + SEP + ACCEPT_TEXT + SEP + ACCEPT_TEXT)
seed("speed_keys", "upload-vx20-short", b"4" + bytes([0x81]) + b"1" + SEP + table[:300])
seed("speed_keys", "upload-bin", b"2" + bytes([0x80]) + b"1,2,3" + SEP + frame("W", "K", b"\x01\x00\x00\x00") +
     SEP + ACCEPT_BIN)
seed("speed_keys", "upload-vx60w", b"5" + bytes([0x80]) + b"1")


# ------------------------------------------------------------ label files
def label(number=51, width=0x190, height=0x100, name=b"Label", data=b"", images=(), size=4224):
    head = bytearray(128)
    head[8:12] = b"QOR\x00"
    head[26:28] = le16(number)
    head[28:30] = le16(width)
    head[30:32] = le16(height)
    head[32:32 + len(name)] = name
    head[48:52] = le32(len(data))
    body = bytearray(head + data)
    at = max(size, len(body))
    blobs = b""
    for i, (bytes_, num, w, h) in enumerate(images):
        entry = le32(at + len(blobs)) + le32(len(bytes_)) + le16(num) + le16(w) + le16(h)
        body[58 + 14 * i:72 + 14 * i] = entry
        blobs += bytes_
    body += b"\x00" * (at - len(body))
    return bytes(body) + blobs


seed("label_file", "plain", b"4" + label(data=b"^XA label data ^XZ" * 5))
seed("label_file", "vx60w-99", b"5" + label(number=99, name=b"0123456789ABCDEF"))
seed("label_file", "two-images", b"4" + label(data=b"D" * 700, images=[(bytes(range(256)) * 4 + b"!", 1, 8, 8),
                                                                         (b"\x55" * 100, 2, 4, 4)]))
seed("label_file", "big-data", b"4" + label(data=b"Q" * 4081))
seed("label_file", "image-too-large", b"4" + label(images=[(b"\x00" * 8193, 1, 1, 1)]))
seed("label_file", "number-50", b"4" + label(number=50))
seed("label_file", "short", b"4" + label()[:4223])
seed("label_file", "refused", bytes([0x80 | ord("4")]) + label(images=[(b"\x01" * 1024, 1, 2, 2)]))
seed("label_file", "binary-model", b"2" + label())

# ---------------------------------------------------------- product read-back
rec = bytearray(151)
rec[6:10] = le32(123)
rec[11:11 + 6] = cp("Молоко")
rec[51:51 + 5] = b"Fresh"
rec[91:96] = b"LOGO1"
rec[98:100] = le16(17)
rec[102:104] = le16(7)
rec[117:121] = le32(12345)
rec[125:129] = le32(50)
rec[146:150] = le32(23456)
first = frame("W", "L", bytes(rec) + cp("Состав: молоко коровье"), record=0)
parts = [frame("W", "l", le32(1) + cp(" часть %d" % p), record=p) for p in range(3)]
seed("product_readback", "whole", le32(1) + b"2" + SEP.join([first] + parts))
seed("product_readback", "no-parts", le32(1000123) + b"3" + first)
seed("product_readback", "refused", le32(1) + b"2" + frame("N", "L", b"b"))
seed("product_readback", "short-w", le32(7) + b"4" + frame("W", "L", b"\x00" * 90))
seed("product_readback", "long-part", le32(9) + b"2" + SEP.join([first, frame("W", "l", b"x" * 1000)]))

# ------------------------------------------------------------ transactions
m40 = bytearray(127)
m40[0:2] = b"Wr"
m40[10:14] = le32(4711)
m40[23:27] = le32(123)
m40[27:31] = le32(1250)
m40[53:59] = bytes([24, 5, 17, 10, 30, 0])
m40[59:72] = b"2100123012508"
m40[92:92 + 6] = cp("Молоко")
seed("transaction", "kind3", bytes(m40))
for n in (120, 124):
    m20 = bytearray(n)
    m20[15:15 + 20] = b"i00F070,02L035:12345"
    m20[51:55] = b"0001"
    m20[56:62] = b"ABCDEF"
    m20[69:73] = le32(123)
    m20[79:83] = le32(1250)
    seed("transaction", "kind4-%d" % n, bytes(m20))
for n in (0, 1, 119, 121, 126, 128, 1023, 1500):
    seed("transaction", "length-%d" % n, bytes((i * 7) & 0xFF for i in range(n)))

# -------------------------------------------------------- command documents
docs = {
    "version": "  <func name=\"version\"/>\r\n",
    "unindented": "<func name=\"version\"/>\r\n",
    "end-tag": "  <func name=\"version\"></func>\r\n",
    "comments": "  <!-- a comment -->\r\n  <func name=\"status\" format=\"1\"/>\r\n<!--nospace-->\r\n"
                "  <func name=\"version\"/>\r\n  --> <func name=\"status\"/>",
    "entities": "&lt; <func name=\"msgtext\" stext=\"&lt;a&gt; &amp; &quot;b&quot; &apos;c\"/>",
    "name-blanks": "  <func name = \"version\"/>  <func NAME=\"Version\"/>",
    "eq-late": "  <func " + "x" * 40 + "=\"1\"/>",
    "goods": "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<goods>\r\n"
             "  <product idept=\"1\" iplu=\"1\" sname1=\"Яблоки\" iprice=\"149.90\" idateexpire=\"14\""
             " simagefilename=\"images\\apple.png\"/>\r\n"
             "  <Record iplu=\"2\" sname1=\"Хлеб\" iprice=\"12,5\" itare=\"0,5\"/>\r\n</goods>\r\n",
    "setup": "  <setup prm_scaleip=\"127.0.0.5\" prm_scaleport=\"20304\" prm_model=\"4\" prm_unit=\"2\"/>\r\n"
             "  <func name=\"status\"/>\r\n",
}
for name, text in docs.items():
    utf8 = text.encode("utf-8")
    seed("xml_scan", name, utf8)
seed("xml_scan", "bom", b"\xef\xbb\xbf" + docs["version"].encode())
seed("xml_scan", "bad-utf8", b"  <func name=\"\xd0\x9f\xff\xc3(\xe2\x82\xac\xf0\x9f\x98\x80\xed\xa0\x80\"/>")
quotes = ("<?xml version='1.0'?>\r\n  <product sname1='Сыр \"Р\"' iplu = \"5\" idept= '1'"
          " sname2=\"Квас 'Хлебный'\"/>\r\n  <product iplu=5/>  <product sname1=\"A \"B\" C\"/>"
          "  <func name=\"scalesetup\" p601=\"1\"x/>  <func/>  <product iplu=\"1\"sname1='x'/>")
seed("xml_scan", "quotes", quotes.encode("utf-8"))
encoded = ("<goods>\r\n  <product iplu=\"1\" sname1=\"Яблоки Ёлка\"/>\r\n"
           "  <product iplu=\"2\" sname1='Сыр'/>\r\n</goods>\r\n")
for codec, bom, declared in (("cp1251", b"", "windows-1251"), ("koi8-r", b"", "koi8-r"), ("cp866", b"", "cp866"),
                             ("utf-16-le", b"\xff\xfe", "utf-16"), ("utf-16-be", b"\xfe\xff", "utf-16"),
                             ("utf-32-le", b"\xff\xfe\x00\x00", "utf-32")):
    text = "<?xml version=\"1.0\" encoding=\"%s\"?>\r\n" % declared + encoded
    seed("xml_scan", "encoding-" + codec, bom + text.encode(codec))
seed("xml_scan", "encoding-unknown", b"<?xml version=\"1.0\" encoding=\"x-none\"?><func name=\"version\"/>")
seed("xml_scan", "cp1251-undeclared", encoded.encode("cp1251"))
# Whole element words, the full empty form, and markup that is no element.
markup = {
    "end-tags": "<goods><product iplu=\"1\" sname1=\"Яблоки\"></product><Record iplu=\"2\">\r\n  </Record >"
                "<func name=\"version\"></func><product iplu=\"3\">x</product><products /><recordset iplu=\"4\"/>"
                "</goods>",
    "comment-quotes": "  <product iplu=\"1\"/>\r\n  <!-- old price was 5\" -->\r\n  <product iplu=\"2\"/>\r\n"
                      "  <!-- 'a \"b -->  <product iplu=\"3\"/>",
    "pi": "<?xml version=\"1.0\"?>\r\n<?note 2\" wide?>  <?note <product iplu=\"32\"/> ?>  <product iplu=\"1\"/>"
          "  <?xml-stylesheet href=\"a.xsl\"",
    "cdata": "  <![CDATA[ <product iplu=\"33\"/> ]] > ]]>  <product iplu=\"1\"/>  <![CDATA[ x",
    "doctype": "<!DOCTYPE goods [\r\n  <!ELEMENT goods (product*)>\r\n  <!ATTLIST product iplu CDATA \"0\">\r\n"
               "  <!ENTITY shop 'Магазин \"Р\" > ] <product iplu=\"35\"/>'>\r\n  <!-- ]> \" -->\r\n  <?pi ]> ?>\r\n]>\r\n"
               "<!DOCTYPE goods SYSTEM \"goods.dtd\"><goods>  <product iplu=\"1\"/></goods>",
    "slips": "  <productiplu=\"10\"/>  <funcname = \"version\"/>  <product iplu \"5\" sname1=\"X\"/>"
             "  <product iplu=\"6\" junk/>  <product sname1=\"A\" SNAME1=\"B\"/>  <product iplu=\"7\" plu=\"8\"/>"
             "  <func name=\"scalesetup\" p601=\"1\" p601=\"2\"/>  <product\"x\"/>  <product",
}
for name, text in markup.items():
    seed("xml_scan", name, text.encode("utf-8"))
# Paths as documents write them: characters cp1251 lacks, as they are and as
# references, a '?' written, and a folder longer than its field.
paths = ("  <setup prm_rttfolder=\"/tmp/Zö\" prm_rttport=\"20305\" prm_dataformat=\"0\"/>\r\n"
         "  <func name=\"rttbegin\"/>\r\n  <setup prm_rttfolder=\"/tmp/" + "d" * 260 + "\"/>\r\n"
         "  <product iplu=\"1\" sname1=\"Zö?\" simagefilename=\"/img/&#246;?.png\"/>\r\n"
         "  <func name=\"imageload\" sfolder=\"Bilder&#x1F34E;\" simagefilename=\"/img/a?.png\"/>\r\n"
         "  <func name=\"imagedelete\" simagefilename = 'ö*.png'/>\r\n"
         "  <func name=\"labelload\" slabelfilename=\"/l/中.lbl\"/>  <func name=\"labelload\"/>\r\n"
         "  <image simagefilename=\"&#63;😀\"/>\r\n")
seed("xml_scan", "paths", paths.encode("utf-8"))

run = {
    "version": ("4", "  <func name=\"VERSION\"/>\r\n", [b"I00A023:F=0123ABCDEFG=\r\n"]),
    "status": ("2", "  <func name=\"status\" format=\"1\"/>\r\n", [frame("W", "N", status)]),
    "goods-vx20": ("4", docs["goods"], [ACCEPT_TEXT] * 4),
    "goods-vx40": ("2", docs["goods"], [ACCEPT_BIN] * 4),
    "goods-vemo": ("4", "  <product iplu=\"3\" iprice=\"10\" iprice2=\"9\" singredients=\"" + "с" * 600 +
                   "\"/>\r\n  <product iplu=\"4\" iprice=\"1a\"/>\r\n", [ACCEPT_TEXT] * 4),
    "setup": ("0", docs["setup"] + "  <func name=\"version\"/>\r\n",
              [text_status, b"I00A023:F=0123ABCDEFG=\r\n"]),
    "scalesetup": ("4", "  <func name=\"scalesetup\" p601=\"1\" p100=\"1\" 540=\"2\"/>\r\n", [ACCEPT_TEXT] * 2),
    "tables": ("4", "  <func name=\"group\" inumber=\"1\" sname=\"Milk\" format=\"1\"/>\r\n"
                    "  <func name=\"category\" inumber=\"1\" sname=\"Fish\"/>\r\n"
                    "  <func name=\"groupandorigin\" idept=\"1\" iplu=\"123\" igroup=\"5\" iorigin=\"7\"/>\r\n"
                    "  <func name=\"msgingred\" inumber=\"5\" stext=\"AB\"/>\r\n"
                    "  <func name=\"shopname\" inumber=\"1\" stext=\"Shop\" saddress=\"Street 1\" sphone=\"123\"/>\r\n"
                    "  <func name=\"msgtext\" inumber=\"1\" stext=\"Sale\"/>\r\n"
                    "  <func name=\"msgscroll\" inumber=\"1\" stext=\"Hi\"/>\r\n"
                    "  <func name=\"origin\" inumber=\"1\" stext=\"Italy\"/>\r\n"
                    "  <func name=\"pcs\" inumber=\"1\" stext=\"kg\"/>\r\n"
                    "  <func name=\"tare\" inumber=\"1\" itare=\"0.1\" stext=\"Box\"/>\r\n"
                    "  <func name=\"clerk\" inumber=\"1\" sname=\"Anna\" snick=\"A\" ilevel=\"2\" spwd=\"7\"/>\r\n"
                    "  <func name=\"barcode\" inumber=\"1\" itype=\"9\" sname=\"Rule1\" srule=\"X\"/>\r\n"
                    "  <func name=\"datetime\" sdate=\"31.12.23\" stime=\"23:59:30\"/>\r\n"
                    "  <func name=\"productdelete\" idept=\"2\" iplu=\"999999\"/>\r\n", [ACCEPT_TEXT] * 14),
    "tables-bin": ("3", "  <func name=\"group\" inumber=\"1\" sname=\"Milk\"/>\r\n"
                        "  <func name=\"tare\" inumber=\"2\" itare=\"1a\" stext=\"Box\"/>\r\n"
                        "  <func name=\"keyboard\" inumber=\"2\" itype=\"1\" skeys=\"1,2,0\"/>\r\n"
                        "  <func name=\"productdelete\"/>\r\n",
                   [ACCEPT_BIN, frame("W", "K", b"\x02\x00\x01\x00"), ACCEPT_BIN, ACCEPT_BIN]),
    "keyboard-vx20": ("4", "  <func name=\"keyboard\" skeys=\"1,2,F22\"/>\r\n",
                      [table, ACCEPT_TEXT, ACCEPT_TEXT]),
    "setupparamsgetall": ("2", "  <func name=\"setupparamsgetall\"/>\r\n",
                          [param_bin(n, le32(1)) for n in list40]),
    "rtt": ("4", "  <func name=\"rttbegin\" iport=\"20305\"/>\r\n  <func name=\"rttbegin\"/>\r\n"
                 "  <func name=\"rttend\"/>\r\n", []),
    "paths": ("5", "  <setup prm_rttfolder=\"/tmp/Z&#246;\" prm_dataformat=\"0\"/>\r\n  <func name=\"rttbegin\"/>\r\n"
                   "  <product iplu=\"1\" simagefilename=\"/img/&#63;&#x4E2D;.png\"/>\r\n"
                   "  <func name=\"imageload\" sfolder=\"" + "f" * 130 + "\" simagefilename=\"?.png\"/>\r\n", [ACCEPT_TEXT] * 2),
    "images": ("5", "  <func name=\"imageload\" simagefilename=\"C:\\img\\apple.png\" idept=\"1\" iplu=\"12\""
                    " sfolder=\"image/\"/>\r\n  <func name=\"imagedelete\" simagefilename=\"*.png\"/>\r\n"
                    "  <image iplu=\"1\" simagefilename=\"/a/b.png\"/>\r\n"
                    "  <func name=\"labelload\" slabelfilename=\"missing.lbl\"/>\r\n", [ACCEPT_TEXT] * 2),
    # Numbers read whole and in their fields, deletions of one product,
    # zeros that an element names, pictures by a bare name, four-digit years.
    "numbers": ("4", "  <product iplu=\" 007 \" iprice=\"0\" itare=\"0\" idateexpire=\"0\" igroup=\"0\"/>\r\n"
                     "  <product iplu=\"12abc\"/>\r\n  <product iplu=\"4294967297\"/>\r\n"
                     "  <product iplu=\"-1\"/>\r\n  <product iplu=\"1000000\"/>\r\n  <product sname1=\"x\"/>\r\n"
                     "  <product iplu=\"5\" idept=\"65537\" isalemsg=\"300\" iweightfix=\"0.125\"/>\r\n"
                     "  <func name=\"productdelete\" plu=\"2\"/>\r\n  <func name=\"productdelete\" iplu=\"\"/>\r\n"
                     "  <func name=\"productdelete\" ipl=\"2\"/>\r\n"
                     "  <func name=\"productdelete\" idept=\"0\" iplu=\"0\"/>\r\n"
                     "  <func name=\"group\" inumber=\"abc\" sname=\"Milk\"/>\r\n"
                     "  <func name=\"status\" format=\"xml\"/>\r\n  <image iplu=\"x1\"/>\r\n"
                     "  <setup prm_dataformat=\"xml\" prm_unit=\"kg\" prm_scaleport=\"20304x\"/>\r\n",
                [ACCEPT_TEXT] * 4),
    "numbers-bin": ("2", "  <product iplu=\"5\" isalemsg=\"300\" itimeexpire=\"256\"/>\r\n"
                         "  <product iplu=\"999999\" idept=\"65535\"/>\r\n"
                         "  <func name=\"productdelete\" idept=\"1\" plu=\"2\"/>\r\n", [ACCEPT_BIN] * 3),
    "pictures": ("5", "  <product iplu=\"3\" simagefilename=\"apple.png\" idateexpire=\"01012100\"/>\r\n"
                      "  <product iplu=\"4\" simagefilename=\"pics/apple.png\" idateexpire=\"01011900\"/>\r\n"
                      "  <product iplu=\"5\" simagefilename=\"C:\\img\\" + "n" * 64 + "\"/>\r\n"
                      "  <func name=\"imageload\" simagefilename=\"" + "n" * 64 + "\"/>\r\n", [ACCEPT_TEXT] * 2),
}
for name in ("end-tags", "comment-quotes", "pi", "cdata", "doctype", "slips"):
    run["markup-" + name] = ("4", markup[name], [ACCEPT_TEXT] * 8)
for name, (model, doc, answers) in run.items():
    seed("xml_runner", name, model.encode() + b"\x01" + SEP.join([cp(doc)] + list(answers)))


# ---------------------------------------------------------------- add-in
def s16(text):
    b = text.encode("latin-1") if all(ord(c) < 0x80 for c in text) else None
    if b is None:
        out = bytearray()
        for c in text:
            o = ord(c)
            out.append(o if o < 0x80 else 0x80 + (o - 0x410))
        b = bytes(out)
    return bytes([5, len(b)]) + b


def i4(n):
    return bytes([3]) + struct.pack("<i", n)


def call(method, *params):
    return bytes([method + 1]) + b"".join(params)


EMPTY = b"\x00"
setup = (call(4, s16("Prm_ScaleIP"), s16("127.0.0.5")) + call(4, s16("Prm_ScalePort"), i4(20304)) +
         call(4, s16("Prm_Model"), i4(4)))
seed("addin_call", "documents", call(0) + call(1, EMPTY) + call(3, EMPTY) + call(8, EMPTY) + call(2, EMPTY))
seed("addin_call", "parameters", call(4, s16("Prm_Timeout"), s16("200")) + call(4, s16("Prm_Unit"), i4(2)) +
     call(4, s16("Prm_DataFormat"), bytes([2, 1])) + call(4, s16("Prm_RttFolder"), s16("/nonexistent")) +
     call(4, s16("Prm_Nope"), bytes([4]) + struct.pack("<d", 1.5)) + call(4, bytes([6]), EMPTY))
seed("addin_call", "open-status", setup + call(5, EMPTY) + call(13, s16("1"), EMPTY) + call(12, s16("1"), EMPTY) +
     call(2, EMPTY) + call(6, s16("1")) + SEP + text_status + SEP + text_status + SEP +
     b"I00A023:F=0123ABCDEFG=\r\n")
seed("addin_call", "upload", setup + call(5, EMPTY) +
     call(10, s16("1"), s16("<product iplu=\"1\" iprice=\"1\"/>"), EMPTY) + call(17, s16("1"), EMPTY) +
     SEP + text_status + SEP + ACCEPT_TEXT)
# A host's document whose paths hold characters cp1251 lacks (é, 中, a lone
# surrogate), beside a '?' written.
paths16 = (b"<product iplu=\"1\" sname1=\"\xc5?\" simagefilename=\"/x/\xc5?.png\"/>"
           b" <setup prm_rttfolder=\"/t/\xc6\xc7\" prm_rttport=\"20305\" prm_dataformat=\"0\"/>"
           b" <func name=\"rttbegin\"/>")
seed("addin_call", "paths", setup + call(5, EMPTY) + call(10, s16("1"), bytes([5, len(paths16)]) + paths16, EMPTY) +
     call(18, s16("1"), bytes([5, len(paths16)]) + paths16, EMPTY) + SEP + text_status + SEP + ACCEPT_TEXT)
seed("addin_call", "actions", call(9, s16("RttStart")) + call(9, s16("RttEnd")) + call(9, s16("Нет")) +
     call(19, EMPTY, EMPTY) + call(20, EMPTY))
seed("addin_call", "bad-ids", call(6, s16("abc")) + call(13, i4(-1), EMPTY) + call(16, bytes([1]), i4(601), EMPTY) +
     call(15, s16("999"), i4(1), i4(2)) + call(18, s16("0"), s16("x"), EMPTY) + call(21) + call(-1))


def main():
    root = os.path.join(HERE, "corpus")
    for target, items in seeds.items():
        folder = os.path.join(root, target)
        os.makedirs(folder, exist_ok=True)
        for old in os.listdir(folder):
            if old.startswith("seed-"):
                os.remove(os.path.join(folder, old))
        for name, data in items:
            with open(os.path.join(folder, "seed-" + name), "wb") as f:
                f.write(data)
    print("wrote", sum(len(v) for v in seeds.values()), "seeds for", len(seeds), "targets", file=sys.stderr)


if __name__ == "__main__":
    main()
