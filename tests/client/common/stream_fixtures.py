#!/usr/bin/env python3
"""Byte fixtures in the Qt data-stream layout, built with struct: prints {name: hex} as JSON."""
import json
import struct


def u32(n):
    return struct.pack('>I', n)


def qstring(text):
    data = text.encode('utf-16-be')
    return u32(len(data)) + data


def qbytes(data):
    return u32(len(data)) + data


fixtures = {
    'string_abc': qstring('abc'),
    'string_accented': qstring('Åland Côte'),
    'string_null': u32(0xffffffff),
    'string_huge_count': u32(0x7ffffffe) + 'ab'.encode('utf-16-be'),
    'string_max_count': u32(0x7fffffff),
    'string_odd_length': u32(3) + b'abc',
    'string_truncated': u32(10) + 'ab'.encode('utf-16-be'),
    'string_short_prefix': b'\x00\x00',
    'bytes_abc': qbytes(b'a\x00c'),
    'bytes_max_count': u32(0x7fffffff) + b'x',
    'bytes_truncated': u32(5) + b'abcd',
    'list_two': u32(2) + qstring('a') + qstring('bc'),
    'list_empty': u32(0),
    'list_max_count': u32(0x7fffffff) + qstring('a'),
    'list_huge_element': u32(1) + u32(0x7ffffffe),
    'list_truncated': u32(3) + qstring('a') + qstring('b'),
    'json_array': qbytes(b'[1,"a"]'),
    'json_max_count': u32(0x7fffffff) + b'[]',
    'json_not_json': qbytes(b'[1,'),
    'bool_true': struct.pack('>?', True),
    'empty': b'',
}
print(json.dumps({name: data.hex() for name, data in fixtures.items()}))
