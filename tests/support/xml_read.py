#!/usr/bin/python3
# Reads an XML file with Python's XML parser (expat), as a program that
# takes the transaction files would, and prints the root's tag, then one
# line for each element below it: its tag, then for each attribute its
# name, "=" and the UTF-8 bytes of its value in hexadecimal, separated by
# blanks. A file that does not parse prints the parser's message and exits
# with 1.
import sys
import xml.etree.ElementTree as ET

try:
    root = ET.parse(sys.argv[1]).getroot()
except ET.ParseError as e:
    print(e)
    sys.exit(1)
print(root.tag)
for element in root:
    fields = [element.tag]
    for name, value in element.attrib.items():
        fields.append(name + "=" + value.encode("utf-8").hex())
    print(" ".join(fields))
