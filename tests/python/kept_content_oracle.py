"""The pipeline's splicing of a refused spill's record into the line's own text, as the package once did it in
Python: the reference that KORA._converter.kept_content (KORA::Pipeline::KeptContent) is compared against. It
reads the line with Python's own json, so that it accepts exactly what json accepts.

    from kept_content_oracle import kept_content
    kept_content(line, output)  # bytes with the line end, or None
"""

from KORA import _depth
from KORA.counts import MODULE_NAME

# Where the framework's reader refuses a spill's text: the module then returns an empty spill with the error
# record, and the pipeline writes the input document with that record instead (kept_content).
_READER_REFUSALS = tuple(b'{"errors":{"%s":[{"location":"%s"' % (MODULE_NAME.encode(), location)
                         for location in (b"JsonWrapper::StringToJson", b"JsonCppSpillConverter::_convert"))


def kept_content(line, output):
    """For a spill whose text the framework's reader refused (``output``, the module's empty spill with the
    record): the input document with the record appended to errors["MapCppTrackerPRSeed"] as the error handler
    appends it; None when the module read the spill, or the line is no JSON object (or no text).

    The record is spliced into the line's own text, so that everything else stays as it was written: escapes
    (a lone surrogate's, which has no UTF-8 form), numbers, spacing."""
    if not output.startswith(_READER_REFUSALS):
        return None
    import json
    try:
        text = line.decode(json.detect_encoding(line)).strip(_JSON_SPACE)
        document = _depth.loads(text)  # refuses what is no JSON text, and one deeper than the module reads
        refused = output.decode("utf-8")
        refused_spill = json.loads(refused)
    except (ValueError, MemoryError):
        return None
    if not isinstance(document, dict) or list(refused_spill) != ["errors"]:
        return None
    records = refused_spill["errors"].get(MODULE_NAME)
    if not isinstance(records, list) or len(records) != 1:
        return None
    try:
        record = _record_text(refused)
        try:
            kept = _with_record(text, record)
        except RecursionError:  # a member as deep as the module reads: json's raw_decode needs the headroom
            _depth._raise_limit(_depth.HEADROOM)
            try:
                kept = _with_record(text, record)
            finally:
                _depth._raise_limit(-_depth.HEADROOM)
        return kept.encode("utf-8") + b"\n"
    except MemoryError:
        return None


_JSON_SPACE = " \t\n\r"


def _members(text, start):
    """The members of the object at ``text[start]`` ("{") of a valid JSON text, as (key, value, value's start,
    value's end) in the order written, and the index of the object's closing brace."""
    from json.decoder import WHITESPACE, JSONDecoder, scanstring
    skip = WHITESPACE.match
    decode = JSONDecoder().raw_decode
    members = []
    index = skip(text, start + 1).end()
    while text[index] != "}":
        key, index = scanstring(text, index + 1)
        value_start = skip(text, skip(text, index).end() + 1).end()  # past the ":"
        value, value_end = decode(text, value_start)
        members.append((key, value, value_start, value_end))
        index = skip(text, value_end).end()
        if text[index] == ",":
            index = skip(text, index + 1).end()
    return members, index


def _last(members, key):
    """The member ``key`` as a JSON reader takes it: its last one."""
    found = [member for member in members if member[0] == key]
    return found[-1] if found else None


def _record_text(refused):
    """The text of the one record in the module's refused spill ``refused``."""
    _, _, start, _ = _last(_members(refused, 0)[0], "errors")
    _, _, start, end = _last(_members(refused, start)[0], MODULE_NAME)
    return refused[start + 1:end - 1].strip(_JSON_SPACE)


def _with_record(text, record):
    """The JSON text of an object ``text`` with the record's text ``record`` appended to
    errors["MapCppTrackerPRSeed"] as CppErrorHandler appends it: a missing or null list is a new one, a value
    that is not a list is kept in the list, and an ``errors`` that is not an object is kept as the list or in
    it."""
    members, close = _members(text, 0)
    errors = _last(members, "errors")
    if errors is None:
        return _inserted(text, close, members, '"errors":{"%s":[%s]}' % (MODULE_NAME, record))
    _, value, start, end = errors
    if isinstance(value, dict):
        inner, inner_close = _members(text, start)
        ours = _last(inner, MODULE_NAME)
        if ours is None:
            return _inserted(text, inner_close, inner, '"%s":[%s]' % (MODULE_NAME, record))
        _, value, start, end = ours
        listed = _listed(text[start:end], value, record)
    else:
        listed = '{"%s":%s}' % (MODULE_NAME, _listed(text[start:end], value, record))
    return text[:start] + listed + text[end:]


def _inserted(text, close, members, member):
    """``text`` with ``member`` added after the last of ``members`` of the object that closes at ``close``."""
    if not members:
        return text[:close] + member + text[close:]
    end = members[-1][3]
    return text[:end] + "," + member + text[end:]


def _listed(value_text, value, record):
    """The list of the records before (the value ``value``, written ``value_text``) and ``record``."""
    if value is None:
        return "[%s]" % record
    if isinstance(value, list):
        return "%s%s%s]" % (value_text[:-1], "," if value else "", record)
    return "[%s,%s]" % (value_text, record)
