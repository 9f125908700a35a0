#!/usr/bin/env python3
"""Writes the seed corpora of the protocol fuzz targets (valid frames and
payloads) into fuzz/corpus/<target>/. Run from anywhere; safe to re-run."""
import os
import re
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
WIRE_HEADER = os.path.join(HERE, '..', 'devicekit', 'src', 'korvathene_wire.h')


def read_wire(path):
    """The #define lines of the wire header: {name: int or list of ints}."""
    defines = {}
    for line in open(path, encoding='utf-8'):
        m = re.match(r'#define (KVT_\w+) (.+?)\s*(/\*.*)?$', line)
        if not m:
            continue
        values = []
        for item in m.group(2).split(','):
            item = item.strip().rstrip('uUlL')
            values.append(ord(item[1]) if item.startswith("'") else int(item, 0))
        defines[m.group(1)] = values if len(values) > 1 else values[0]
    return defines


WIRE = read_wire(WIRE_HEADER)
MARKER = bytes(WIRE['KVT_FRAME_MARKER_BYTES'])
MSG = {name[len('KVT_MSG_'):]: v for name, v in WIRE.items() if name.startswith('KVT_MSG_')}
ACK = WIRE['KVT_FLAG_ACK_REQUESTED']
# The marker's first byte, then the marker begun again: a false start.
FALSE_START = MARKER[:1] + MARKER[:2]


def u16(v): return struct.pack('<H', v & 0xFFFF)
def u32(v): return struct.pack('<I', v & 0xFFFFFFFF)
def wide(text): return text.encode('utf-16-le')


def block(letter, flags, cid, value, fields=()):
    out = u16(ord(letter)) + u32(flags) + u32(cid) + u32(len(value)) + value
    out += u32(len(fields)) + bytes(ord(t) for t, _ in fields)
    out += b''.join(u32(len(d)) for _, d in fields) + b''.join(d for _, d in fields)
    return out


def control_list(blocks):
    return u32(len(blocks)) + b''.join(u32(len(b)) + b for b in blocks)


def entries(items):
    return u32(len(items)) + b''.join(u32(i) + u32(len(v)) + v for i, v in items)


def frame(mid, flags=0, payload=b''):
    head = u32(WIRE['KVT_HEADER_WORD_1']) + u32(WIRE['KVT_HEADER_WORD_2']) + u16(mid) + u16(flags)
    return MARKER + head + payload


def files(cid, items):
    return u32(cid) + u32(len(items)) + b''.join(u32(len(n)) + n + u32(len(c)) + c for n, c in items)


def session_info(title, licence):
    return u32(len(title)) + title + u32(len(licence)) + licence


BLOCKS = [
    block('T', 0, 1, b'hello', [('Z', b'Name'), ('m', u32(16)), ('c', u32(0xFF))]),
    block('T', 4, 2, wide('wide'), [('Z', wide('W')), ('m', u32(20))]),
    block('B', 0, 3, b'\0', [('Z', b'Go')]),
    block('G', 0x10000, 4, b'\1', [('r', u32(2))]),
    block('S', 0, 5, b'\1', []),
    block('D', 0x70000, 6, bytes(6) + u16(2024), [('f', b'dd/MM/yyyy')]),
    block('N', 0x70000, 7, u32(1234), [('f', b'%.2f'), ('n', u32(0)), ('x', u32(9999)), ('d', b'\2'), ('m', b'\xff')]),
    block('M', (3 << 16) | (1 << 20), 8, bytes(3 * 2 * 2) + bytes(24) + u32(0xFFFFFFFE),
          [('n', u32(3)), ('N', u32(2)), ('A', b'a\0b\0'), ('F', b'%d'), ('a', b'time')]),
    block('M', (2 << 16), 9, bytes(2 * 4) + b'r1\0r2\0' + u32(2), [('n', u32(2)), ('N', u32(1))]),
    block('P', 0, 10, b'\0', []),
    block('L', 0, 11, u32(1), [('n', u32(3)), ('I', b'one\0two\0three\0')]),
    block('X', 0x30000, 12, b'pop', [('m', u32(32))]),
    block('O', 0x10000, 13, b'text blob', [('m', u32(32)), ('n', u32(4))]),
    block('F', 0x100000, 14, b'', [('Z', b'Docs')]),
    block('I', 0x10000, 15, b'\x89PNG', [('Z', b'Pic')]),
    block('Q', 1, 16, b'', []),
]
LIST = control_list(BLOCKS)
VALUES = entries([(1, b'new\0'), (7, u32(5)), (8, bytes(12) + bytes(24) + u32(1)), (11, u32(2)),
                  (12, b'hi'), (13, b'abc'), (3, b'\1'), (99, b'x')])
ATTRS = entries([(1, u32(0x41) + u32(0xFF00)), (12, u32(0x30011)), (3, u32(1))])
FILES = files(14, [(b'a.txt', b'abc'), (b'dir\\b.htm', b'<html></html>' * 40)])
INFO = session_info(b'Panel', wide('Licence'))
LAYOUT = (u32(2) + u32(7) + u32(WIRE['KVT_SET_CONTROL_STYLE']) + u32(1) + u32(0)
          + u32(WIRE['KVT_SET_PING_INTERVAL']) + u32(5))

# What a client sends to a device: its frames carry the flag 0x0002.
def client(mid, payload=b''):
    return frame(mid, WIRE['KVT_FLAG_CLIENT'], payload)


PASSWORD = wide('secret').ljust(34, b'\0') + bytes(34)
CLIENT_VALUES = entries([(1, b'hello\0\0\0'), (2, wide('ab') + bytes(8)), (3, b'\1'), (4, b'\1'),
                         (6, bytes([0, 5, 23, 31, 4, 12]) + u16(2026)), (7, u32(3)), (8, u32(1)),
                         (9, PASSWORD), (10, b''), (12, b'note\0\0'), (13, b'xyz'), (14, b''),
                         (99, b'??')])

CORPORA = {
    'control_list': {'list': LIST, 'empty': u32(0), 'one': control_list(BLOCKS[:1])},
    'values': {'values': b'\0' + VALUES, 'attributes': b'\1' + ATTRS,
               'matrix': b'\0' + entries([(7, bytes(16) + u32(3)), (17, bytes(8) + u32(1))])},
    'files': {'two': FILES, 'none': u32(14) + u32(0), 'wide': files(15, [(wide('w.txt'), b'w')])},
    'session_info': {'narrow': u16(0) + INFO, 'wide': u16(0x13) + session_info(wide('T'), wide('L'))},
    'layout_settings': {'two': LAYOUT, 'none': u32(0)},
    'receiver': {
        'session': frame(MSG['SESSION_INFO'], 0, INFO) + frame(MSG['CONTROL_LIST'], ACK, LIST)
        + frame(MSG['VALUE_UPDATE'], ACK, VALUES) + frame(MSG['ATTRIBUTES'], 0, ATTRS)
        + frame(MSG['PING']) + frame(MSG['KEEP_ALIVE_REPLY']) + frame(MSG['IDLE'])
        + frame(MSG['RESTART']) + frame(MSG['FILES'], ACK, FILES)
        + frame(MSG['LAYOUT_SETTINGS'], 0, LAYOUT) + frame(MSG['END_SESSION']),
        # A false start of the marker, and a message id no message has.
        'garbage': b'junk' + FALSE_START + frame(MSG['IDLE']) + frame(3),
    },
    'devicekit': {
        'session': b'\x10' + client(MSG['HELLO']) + client(MSG['VALUES'], CLIENT_VALUES)
        + client(MSG['KEEP_ALIVE']) + client(MSG['PING_REPLY']) + client(MSG['ACK'])
        + client(MSG['DEFAULT_LAYOUT'], u32(WIRE['KVT_DEFAULT_LAYOUT_PAYLOAD']))
        + client(MSG['DISCONNECT']),
        'cut': b'\x40' + client(MSG['HELLO'])
        + client(MSG['VALUES'], u32(3) + u32(7) + u32(4) + u32(2)) + client(MSG['KEEP_ALIVE']),
        'garbage': b'\x00junk' + FALSE_START + b'\x00' + client(MSG['HELLO']) + MARKER[:2]
        + client(MSG['VALUES'], u32(1) + u32(1) + u32(9999)),
    },
}

for target, seeds in CORPORA.items():
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)
