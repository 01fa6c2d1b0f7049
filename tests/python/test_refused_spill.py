"""KORA._converter.kept_content (KORA::Pipeline::KeptContent): a refused spill's line kept with its record,
byte for byte as the Python reference (kept_content_oracle, which reads the line with Python's json) keeps it,
for a table of cases and for seeded mutations of the fuzz corpus."""

import json
import random

import pytest

from conftest import ROOT
import kept_content_oracle

from KORA import _converter
from KORA.seeding import Seeder, error_line

NAME = b"MapCppTrackerPRSeed"
DIGITS = b"7" * 4300  # the most digits of an integer that Python reads


def expected(line, output):
    """What the reference keeps; None where it raises (a refusal whose last ``errors`` is no object, one nested
    deeper than json reads): there the native one keeps nothing either."""
    try:
        return kept_content_oracle.kept_content(line, output)
    except (AttributeError, RecursionError):
        return None


def lists(levels, inside=b""):
    """``levels`` lists nested around ``inside``."""
    return b"[" * levels + inside + b"]" * levels


def utf(line, codec, bom=b""):
    return bom + line.decode("utf-8").encode(codec)


# Lines, and whether a refusal keeps them: every branch of the splice (no errors, errors null, no object, an
# object without our list, our list null, a list, empty, no list), duplicates (the last counts), spacing,
# escapes, numbers, json's literals, the encodings json.detect_encoding picks, what strict decoding and json
# refuse, nesting at and past the limit, and texts that are no object.
_OBJECT = b'{"recon_events":7}'
LINES = {
    "no errors": (_OBJECT, True),
    "an empty object": (b"{}", True),
    "an empty object, spaced": (b" \t{ \r\n }\n\r", True),
    "errors null": (b'{"errors":null,"a":1}', True),
    "errors a number": (b'{"errors":3}', True),
    "errors a text": (b'{"errors":"bad"}', True),
    "errors a list": (b'{"errors":[1, 2] }', True),
    "errors an empty list": (b'{"errors":[\t]}', True),
    "errors an empty object": (b'{"errors":{ }}', True),
    "errors without our list": (b'{"errors":{"Other":["x"],"o":2}}', True),
    "our list null": (b'{"errors":{"MapCppTrackerPRSeed":null}}', True),
    "our list": (b'{"errors":{"MapCppTrackerPRSeed":[{"message":"old"}, 2 ]}}', True),
    "our list empty": (b'{"errors":{"MapCppTrackerPRSeed":[ ]}}', True),
    "our entry a text": (b'{"errors":{"MapCppTrackerPRSeed":"x"}}', True),
    "our entry an object": (b'{"errors":{"MapCppTrackerPRSeed":{"a":[1]}}}', True),
    "errors twice: the last an object": (b'{"errors":{"MapCppTrackerPRSeed":[1]},"x":0,"errors":{"A":1}}', True),
    "errors twice: the last null": (b'{"errors":{"A":1},"errors":null}', True),
    "our list twice": (b'{"errors":{"MapCppTrackerPRSeed":[1],"MapCppTrackerPRSeed":3,"z":[]}}', True),
    "escaped names": (b'{"\\u0065rrors":{"MapCppTrackerPR\\u0053eed":[]},"err\\u006frs":{"\\u004dapCpp":1}}', True),
    "names that are not ours": (b'{"Errors":1,"errors\\u0000":2,"errors\\ud800":3,"MapCppTrackerPRSeed":4}', True),
    "odd spacing": (b' \r\n{ "errors" :\t{ "MapCppTrackerPRSeed" : [ 1 , 2 ] } , "x" : 1 } \n', True),
    "escapes": (b'{"s":"\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\u00E9\\ud83d\\ude00\xc3\xa9\xf0\x9f\x98\x80\x7f"}', True),
    "lone surrogates": (b'{"s":"\\ud800","t":"\\udc00\\ud800x","\\ud800":1,"u":"\\ud800\\u0041"}', True),
    "big numbers": (b'{"n":18446744073709551616,"m":-9223372036854775809,"z":-0,"e":1E400,"f":-1e-400,'
                    b'"g":0.5e+3,"h":1E-0,"i":' + DIGITS + b',"j":-' + DIGITS + b',"k":' + DIGITS * 2 + b'.5}', True),
    "json's literals": (b'{"a":NaN,"b":Infinity,"c":-Infinity,"d":[true,false,null],"errors":NaN}', True),
    "an integer of 4301 digits": (b'{"i":' + DIGITS + b'7}', False),
    "an integer of 4301 digits, negative": (b'{"i":-' + DIGITS + b'7}', False),
    "BOM": (b"\xef\xbb\xbf" + _OBJECT, True),
    "BOM twice": (b"\xef\xbb\xbf\xef\xbb\xbf" + _OBJECT, False),
    "BOM after white space": (b" \xef\xbb\xbf" + _OBJECT, False),
    "UTF-16 LE with BOM": (utf(_OBJECT, "utf-16-le", b"\xff\xfe"), True),
    "UTF-16 BE with BOM": (utf(b'{"a":"\xc3\xa9\xf0\x9f\x98\x80"}', "utf-16-be", b"\xfe\xff"), True),
    "UTF-16 LE": (utf(b'{"errors":[]}', "utf-16-le"), True),
    "UTF-16 BE": (utf(b'{"a":"\xf0\x9f\x98\x80"}', "utf-16-be"), True),
    "UTF-16 of two bytes": (utf(b"{", "utf-16-le"), False),
    "UTF-32 LE with BOM": (utf(_OBJECT, "utf-32-le", b"\xff\xfe\x00\x00"), True),
    "UTF-32 BE with BOM": (utf(b'{"a":"\xf0\x9f\x98\x80"}', "utf-32-be", b"\x00\x00\xfe\xff"), True),
    "UTF-32 LE": (utf(_OBJECT, "utf-32-le"), True),
    "UTF-32 BE": (utf(_OBJECT, "utf-32-be"), True),
    "UTF-16 with a lone surrogate": (b"\xff\xfe{\x00\x00\xd8}\x00", False),
    "UTF-16 with a lone low surrogate": (b"{\x00\x00\xdc}\x00 \x00", False),
    "UTF-16 of an odd length": (utf(_OBJECT, "utf-16-le") + b" ", False),
    "UTF-32 past U+10FFFF": (b"{\x00\x00\x00\x00\x00\x11\x00}\x00\x00\x00", False),
    "UTF-32 with a surrogate": (b"\x00\x00\xfe\xff\x00\x00\x00{\x00\x00\xd8\x00\x00\x00\x00}", False),
    "UTF-32 with a surrogate pair": (utf(b'{"a":"', "utf-32-be") + b"\x00\x00\xd8\x3d\x00\x00\xde\x00"
                                     + utf(b'"}', "utf-32-be"), False),
    "UTF-32 of a ragged length": (utf(_OBJECT, "utf-32-be") + b"\x00", False),
    "UTF-8 of a surrogate": (b'{"note":"\xed\xb2\x80"}', False),
    "UTF-8 overlong": (b'{"note":"\xc0\xaf"}', False),
    "UTF-8 overlong of three bytes": (b'{"note":"\xe0\x80\xaf"}', False),
    "UTF-8 past U+10FFFF": (b'{"note":"\xf4\x90\x80\x80"}', False),
    "UTF-8 cut short": (b'{"note":"\xe2\x82"}', False),
    "UTF-8 stray continuation": (b'{"note":"\x80"}', False),
    "UTF-8 of the last code point": (b'{"note":"\xf4\x8f\xbf\xbf\xef\xbf\xbf"}', True),
    "a control character": (b'{"a":"\x1f"}', False),
    "a tab in a text": (b'{"a":"\t"}', False),
    "a NUL outside texts": (b'{"a":1}\x00', False),
    "white space json does not know": (b'\x0b{"a":1}', False),
    "a no-break space": (b'{"a":\xc2\xa01}', False),
    "invalid escapes": (b'{"a":"\\x41"}', False),
    "a short \\u escape": (b'{"a":"\\u12"}', False),
    "a \\u escape of no hex": (b'{"a":"\\u12G4"}', False),
    "a surrogate escape followed by a bad one": (b'{"a":"\\ud800\\u12G4"}', False),
    "an unclosed text": (b'{"a":"x}', False),
    "a leading zero": (b'{"a":01}', False),
    "a point without digits": (b'{"a":1.}', False),
    "a fraction without its integer": (b'{"a":.5}', False),
    "an exponent without digits": (b'{"a":1e}', False),
    "an exponent's sign without digits": (b'{"a":1e+}', False),
    "a plus sign": (b'{"a":+1}', False),
    "a minus alone": (b'{"a":-}', False),
    "-NaN": (b'{"a":-NaN}', False),
    "nan": (b'{"a":nan}', False),
    "Infinity misspelt": (b'{"a":Infinit}', False),
    "a literal run on": (b'{"a":nulls}', False),
    "True": (b'{"a":True}', False),
    "a trailing comma in a list": (b'{"a":[1,]}', False),
    "a trailing comma in an object": (b'{"a":1,}', False),
    "a name that is no text": (b'{a:1}', False),
    "a missing colon": (b'{"a" 1}', False),
    "two values": (b'{"a":1}{}', False),
    "trailing garbage": (b'{"a":1} x', False),
    "unclosed": (b'{"recon_events":7', False),
    "a list": (b"[1]", False),
    "a text": (b'"x"', False),
    "a number": (b"1", False),
    "null": (b"null", False),
    "nothing": (b"", False),
    "only white space": (b" \t\r\n", False),
    "a deep member": (b'{"deep":' + lists(999) + b"}", True),  # 1000 levels, the module's limit
    "a deep member with a number": (b'{"deep":' + lists(998, b"1") + b"}", True),
    "a deep member around an empty object": (b'{"deep":' + lists(998, b"{}") + b"}", True),
    "a deep member one level deeper": (b'{"deep":' + lists(1000) + b"}", False),
    "a deep member with a number one level deeper": (b'{"deep":' + lists(999, b"1") + b"}", False),
    "deep in our list": (b'{"errors":{"MapCppTrackerPRSeed":' + lists(998) + b"}}", True),
    "deep errors, no object": (b'{"errors":' + lists(998) + b"}", True),
    "deeper, but replaced by a later member": (b'{"deep":' + lists(1500) + b',"deep":1}', True),
    "deep, and the later member": (b'{"deep":1,"deep":' + lists(1500) + b"}", False),
    "far deeper, though replaced": (b'{"deep":' + lists(100000) + b',"deep":1}', False),
    "far deeper, unclosed": (b"{" + b'"a":[' * 100000, False),
}

# The module's own refusals (made in refusals()), and outputs that are none or that the pipeline does not read
# as one (refusal_outputs).
_PREFIX = b'{"errors":{"MapCppTrackerPRSeed":[{"location":"JsonWrapper::StringToJson"'
OTHER_OUTPUTS = {
    "a seeded spill": b'{"daq_event_type":"physics_event","recon_events":[]}\n',
    "the pipeline's own record": error_line("out of memory while seeding the spill", "MemoryError"),
    "another module's refusal": _PREFIX.replace(NAME, b"MapCppOther") + b'}]}}\n',
    "a refusal with spacing": _PREFIX + b' , "message" : "m\\u00e9" } ] ,"Other":[] }\n',
    "a refusal without a line end": _PREFIX + b"}]}}",
    "a refusal with json's literals": _PREFIX + b',"v":[NaN,-Infinity,1E400]}]}}\n',
    "a refusal cut short": _PREFIX,
    "a refusal of two records": _PREFIX + b'},{"location":"x"}]}}\n',
    "a refusal with another member": _PREFIX + b'}]},"recon_events":[]}\n',
    "a refusal with errors twice": _PREFIX + b'}]},"errors":{"MapCppTrackerPRSeed":[{"a":1}]}}\n',
    "a refusal whose last errors is a list": _PREFIX + b'}]},"errors":[1]}\n',
    "a refusal whose list comes twice": _PREFIX + b'}],"MapCppTrackerPRSeed":[]}}\n',
    "a refusal not in UTF-8": _PREFIX + b',"message":"\xff"}]}}\n',
    "a refusal with a lone surrogate's escape": _PREFIX + b',"message":"\\udc80"}]}}\n',
}


@pytest.fixture(scope="module")
def refusals():
    """The module's outputs for lines its two readers refuse, by the reader's location."""
    seeder = Seeder("{}")
    try:
        outputs = {}
        for line in (b"not json", b'{"recon_events": 5}'):
            output, spill = _converter.seed_line(seeder._module.process, line, False)
            assert spill.error is not None  # the module answered with its error record
            outputs[json.loads(output)["errors"]["MapCppTrackerPRSeed"][0]["location"]] = output
    finally:
        seeder.death()
    assert sorted(outputs) == ["JsonCppSpillConverter::_convert", "JsonWrapper::StringToJson"]
    return outputs


@pytest.mark.parametrize("name", sorted(LINES))
def test_a_refused_line_is_kept_as_the_reference_keeps_it(refusals, name):
    line, kept = LINES[name]
    for output in refusals.values():
        native = _converter.kept_content(line, output)
        assert native == expected(line, output)
        assert (native is not None) == kept
        if kept:  # the kept text is one the module refuses again, and keeps again with one record more
            record = output[len(b'{"errors":{"MapCppTrackerPRSeed":['):-len(b"]}}\n")]
            again = _converter.kept_content(native[:-1], output)
            assert len(again) == len(native) + 1 + len(record)
            assert again == expected(native[:-1], output)


@pytest.mark.parametrize("name", sorted(OTHER_OUTPUTS))
def test_outputs_that_are_no_refusal_keep_nothing_else(name):
    output = OTHER_OUTPUTS[name]
    for line, _ in LINES.values():
        assert _converter.kept_content(line, output) == expected(line, output)


def test_only_bytes_are_read():
    with pytest.raises(TypeError):
        _converter.kept_content("{}", b"")
    with pytest.raises(TypeError):
        _converter.kept_content(b"{}")


# --------------------------------------------------------------------------------------------------------------
# Seeded mutations: the fuzz corpus's texts, objects made of names and values that reach every branch, with
# random spacing and escapes, then bytes changed, inserted, cut or copied, and some in other encodings.

NAMES = ['"errors"', '"MapCppTrackerPRSeed"', '"\\u0065rrors"', '"MapCppTrackerPR\\u0053eed"', '"x"', '"\\ud800"',
         '"Other"', '""']
SCALARS = ["null", "true", "false", "NaN", "-Infinity", "Infinity", "0", "-0", "1.5e-3", "1E400", "12345678901234567890",
           '"t\\u00e9xt"', '"\\udc80"', '"\\"\\\\\\/"', '"\xe9\U0001F600"']
FRAGMENTS = [b"{", b"}", b"[", b"]", b",", b":", b'"', b"\\", b" ", b"\n", b"\x00", b"\xff", b"\xef\xbb\xbf",
             b'"errors":', b'"MapCppTrackerPRSeed":', b"null", b"NaN", b"-", b"e", b".", b"0", b"\\u", b"\xed\xa0\x80"]


def random_space(rng):
    return rng.choice(["", "", "", " ", "\t", "\r\n", "  \n "])


def random_value(rng, depth):
    """A JSON text: an object or list (of random names, duplicates among them) or a scalar."""
    kind = rng.random()
    if depth > 3 or kind < 0.4:
        return rng.choice(SCALARS)
    if kind < 0.55:
        items = [random_value(rng, depth + 1) for _ in range(rng.randrange(4))]
        return "[" + random_space(rng) + ("," + random_space(rng)).join(items) + random_space(rng) + "]"
    return random_object(rng, depth)


def random_object(rng, depth):
    members = ["%s%s:%s%s" % (rng.choice(NAMES), random_space(rng), random_space(rng), random_value(rng, depth + 1))
               for _ in range(rng.randrange(5))]
    return "{" + random_space(rng) + ("," + random_space(rng)).join(members) + random_space(rng) + "}"


def mutated(rng, text):
    """``text`` with a few bytes changed, inserted, cut or copied."""
    for _ in range(rng.randrange(1, 4)):
        at = rng.randrange(len(text) + 1)
        change = rng.randrange(4)
        if change == 0 and text:
            text = text[:at] + bytes([rng.randrange(256)]) + text[at + 1:]
        elif change == 1:
            text = text[:at] + rng.choice(FRAGMENTS) + text[at:]
        elif change == 2:
            text = text[:at] + text[at + rng.randrange(1, 8):]
        else:
            text = text[:at] + text[at:at + rng.randrange(1, 16)] + text[at:]
    return text


def corpus():
    return sorted({path.read_bytes() for path in (ROOT / "tests" / "fuzz" / "corpus").glob("*/*")})


def test_mutations_are_kept_as_the_reference_keeps_them(refusals):
    rng = random.Random(24)
    texts = corpus()
    outputs = list(refusals.values())
    kept = 0
    for round_number in range(6000):
        if round_number % 2:
            line = rng.choice(texts)
        else:
            line = (random_space(rng) + random_object(rng, 0) + random_space(rng)).encode("utf-8", "surrogatepass")
        if rng.random() < 0.6:
            line = mutated(rng, line)
        if rng.random() < 0.1:
            try:
                line = line.decode("utf-8").encode(rng.choice(["utf-16", "utf-16-be", "utf-32-le", "utf-8-sig"]))
            except UnicodeError:
                pass
        output = rng.choice(outputs)
        native = _converter.kept_content(line, output)
        assert native == expected(line, output), line
        kept += native is not None
    assert kept > 1500  # the mutations reach the splice, not only the refusals
