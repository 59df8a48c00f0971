#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/ from the tests' own tables.

Run from anywhere: python3 fuzz/make_seeds.py. Each seed file is named by a hash of its
content, so running it again changes nothing unless the tables changed.
"""
import hashlib
import json
import pathlib
import re
import shutil
import subprocess
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"
LITERAL = r'"((?:[^"\\\n]|\\.)*)"'


def c_string(text):
    """The bytes of a C++ string literal's contents (UTF-8 source)."""
    out = bytearray()
    raw = text.encode()
    i = 0
    while i < len(raw):
        c = raw[i]
        if c == 0x5C and i + 1 < len(raw):
            n = chr(raw[i + 1])
            if n == "x":
                m = re.match(rb"[0-9a-fA-F]{1,2}", raw[i + 2:])
                out.append(int(m.group(0), 16))
                i += 2 + len(m.group(0))
                continue
            out += {"n": b"\n", "t": b"\t", "r": b"\r", "0": b"\0"}.get(n, n.encode())
            i += 2
            continue
        out.append(c)
        i += 1
    return bytes(out)


def raw_strings(text):
    return [m.encode() for m in re.findall(r'R"\((.*?)\)"', text, re.S)]


def read(path):
    return (ROOT / path).read_text()


def write(name, seeds):
    folder = CORPUS / name
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    for seed in dict.fromkeys(seeds):
        (folder / hashlib.sha1(seed).hexdigest()[:16]).write_bytes(seed)


def url_seeds():
    cases = json.loads(read("tests/url/data/urltestdata.json"))
    seeds = []
    for case in cases:
        if isinstance(case, dict):
            seed = case["input"].encode("utf-8", "surrogatepass")
            if case.get("base"):
                seed += b"\0" + case["base"].encode("utf-8", "surrogatepass")
            seeds.append(seed)
    return seeds[::3]  # every third case keeps the corpus small and still varied


def pair_seeds(path):
    pairs = re.findall(r"\{\s*" + LITERAL + r",\s*" + LITERAL, read(path))
    return [c_string(a) + b"\0" + c_string(b) for a, b in pairs]


def semver_seeds():
    texts = [c_string(t) for t in re.findall(LITERAL, read("tests/support/semver_test.cpp"))]
    texts = [t for t in texts if re.match(rb"^[0-9A-Za-z.+-]*$", t)]
    return texts + [b"\n".join(texts[i:i + 3]) for i in range(0, len(texts), 3)]


def request_seeds():
    base = [
        ("ipc://localhost/plugin%3Awindow%7Cstart_dragging", "application/json", b'{"label":"main"}'),
        ("ipc://localhost/greet", "application/octet-stream", b"\x00\xff{"),
        ("http://ipc.localhost/plugin%3Adialog%7Cmessage?x=1#y", "application/json; charset=utf-8", b""),
        ("ipc://localhost/a%2Fb%20c%25", "text/html", b"<p>"),
        ("ipc://localhost/%zz", "application/json", b"[1, 2"),
    ]
    seeds = []
    for uri, content_type, body in base:
        seeds.append(f"{uri}\nContent-Type: {content_type}\nMorvane-Invoke-Key: key\n"
                     f"Origin: https://desk.morvane.test\nMorvane-Callback: 7\n"
                     f"Morvane-Error: +8\n\n".encode() + body)
    seeds.append(b"ipc://localhost/x\nOrigin: null\nMorvane-Callback: 4294967296\n\n")
    return seeds


def message_seeds():
    return [
        b'{"cmd":"plugin:window|start_dragging","callback":1,"error":2,"payload":{"label":"main"},'
        b'"options":{"headers":{"X-A":"b"}},"invokeKey":"k"}',
        b'["plugin:dialog|message",4294967295,0,{"message":"hi"},{"protocolBlocked":true},"k"]',
        b'{"cmd":"x","callback":1,"error":2,"invokeKey":"k","options":null}',
        b'["x",1,2,null,{"headers":null,"protocolBlocked":null},"k"]',
        b'{"cmd":1,"callback":-1,"error":1.5,"invokeKey":null}',
        b'["x",1,2,3,4]',
    ]


def channel_seeds():
    return [
        b'{"onEvent":"__CHANNEL__:17","path":"/tmp/x","value":true}',
        b'{"channel":"__CHANNEL__:+4294967295"}',
        b'{"channel":"__CHANNEL__:4294967296","path":["a","b"],"value":3}',
        b'"__CHANNEL__:0"',
        b'{"onEvent":{"id":1},"path":null,"value":"' + b"x" * 9000 + b'"}',
        b"[1, 2.5, null]",
    ]


def manifest_seeds():
    return [s for s in raw_strings(read("tests/update/manifest_test.cpp")) if s.lstrip().startswith((b"{", b"["))] + [
        b'{"version": "v1.4.0-rc.1+b.7", "pub_date": "2016-12-31T23:59:60Z", "notes": "n",'
        b' "platforms": {"linux-x86_64": {"url": "https://cdn.example/a b", "signature": "c2ln"}}}',
        b"2024-02-29T12:00:00.5+01:00",
    ]


def minisign_seeds():
    keys = ROOT / "tools" / "devservice" / "keys"
    public = (keys / "dev.pub").read_bytes()
    key_seeds = [public, public.replace(b"\n", b"\r\n"), public.rstrip(b"\n"),
                 b"untrusted comment: x\nRWQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"]
    with tempfile.TemporaryDirectory() as folder:
        data = pathlib.Path(folder) / "data"
        data.write_bytes(b"installer")
        signatures = []
        for legacy in (False, True):
            subprocess.run(["minisign", "-S", "-s", str(keys / "dev.key"), "-m", str(data),
                            "-t", "version:1.2.3\tfile:data"] + (["-l"] if legacy else []),
                           check=True, capture_output=True, input=b"\n")
            signatures.append((pathlib.Path(folder) / "data.minisig").read_bytes())
    return key_seeds, signatures + [s.replace(b"\n", b"\r\n") for s in signatures]


def placement_seeds():
    return [s for s in raw_strings(read("tests/window_state/placement_file_test.cpp")) if s.startswith(b"{")]


def main():
    write("url", url_seeds())
    write("url_pattern", pair_seeds("tests/support/url_pattern_test.cpp"))
    write("glob", pair_seeds("tests/support/glob_test.cpp"))
    write("semver", semver_seeds())
    write("bridge_request", request_seeds())
    write("message_call", message_seeds())
    write("channel_args", channel_seeds())
    write("manifest", manifest_seeds())
    keys, signatures = minisign_seeds()
    write("minisign_key", keys)
    write("minisign_signature", signatures)
    write("placement", placement_seeds())


if __name__ == "__main__":
    main()
