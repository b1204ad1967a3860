#!/usr/bin/python3
# Reads a CSV file with Python's csv module in its strict mode, as a
# program that takes the transaction files would: UTF-8 after a byte-order
# mark, records ended by CR LF, values quoted with '"' and a doubled '"'
# standing for one. Prints one line for each record: for each value "v"
# and the value's UTF-8 bytes in hexadecimal, separated by blanks. A file
# that does not parse prints the reader's message and exits with 1.
import csv
import sys

try:
    with open(sys.argv[1], encoding="utf-8-sig", newline="") as f:
        for record in csv.reader(f, strict=True):
            print(" ".join("v" + value.encode("utf-8").hex() for value in record))
except (csv.Error, UnicodeDecodeError) as e:
    print(e)
    sys.exit(1)
