#!/usr/bin/env python3
"""The memory a process tree holds, each physical page counted once.

   tree_memory.py PID...

PSS divides a shared page among all processes of the machine that map it, so
other programs using the same libraries change a tree's PSS sum. This counts
the distinct resident pages of the given processes instead (from
/proc/PID/pagemap, which gives page frame numbers to root only): what the
tree costs when nothing else maps its libraries. Prints kB.
"""
import struct
import sys

PAGE = 4096


def pages_of(pid):
    """The frame of every resident page of the process."""
    frames = set()
    with open(f"/proc/{pid}/smaps") as smaps, open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        start = end = 0
        for line in smaps:
            fields = line.split()
            if "-" in fields[0] and len(fields) >= 5 and not fields[0].endswith(":"):
                start, end = (int(x, 16) for x in fields[0].split("-"))
            elif fields[0] == "Rss:" and int(fields[1]) > 0:
                pagemap.seek(start // PAGE * 8)
                data = pagemap.read((end - start) // PAGE * 8)
                for (entry,) in struct.iter_unpack("<Q", data):
                    if entry >> 63 & 1:  # present
                        frame = entry & ((1 << 55) - 1)
                        if frame == 0:
                            raise SystemExit("tree_memory: no page frame numbers (run as root)")
                        frames.add(frame)
    return frames


def main():
    frames = set()
    for pid in sys.argv[1:]:
        try:
            frames |= pages_of(pid)
        except (FileNotFoundError, ProcessLookupError):
            continue
    print(len(frames) * PAGE // 1024)


main()
