"""Files read whole within a bound: the bound itself is taken, a byte past it refused; the text is that of a
text-mode read."""

import pytest

from KORA.bounded_files import FileTooLarge, read_text

LIMIT = 3 << 20  # in whole MiB, as the message says it


@pytest.mark.parametrize("content, text", [
    (b"x" * LIMIT, "x" * LIMIT),
    (b'{"a": 1,\r\n "b":\r 2}\n', '{"a": 1,\n "b":\n 2}\n'),
    ("{\"\u00e9\": []}".encode("utf-8"), "{\"\u00e9\": []}"),
    (b"", ""),
])
def test_a_file_within_the_bound_reads_as_text(tmp_path, content, text):
    (tmp_path / "file").write_bytes(content)
    assert read_text(tmp_path / "file", LIMIT, "a file") == text


def test_a_byte_past_the_bound_is_refused(tmp_path):
    (tmp_path / "file").write_bytes(b"x" * (LIMIT + 1))
    with pytest.raises(FileTooLarge) as raised:
        read_text(tmp_path / "file", LIMIT, "such a file")
    assert raised.value.strerror == "more than 3 MiB, the most such a file may hold"
