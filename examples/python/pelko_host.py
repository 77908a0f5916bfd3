"""A small ctypes binding of libpelko.so for Python: the host-language
entries (Automation strings and variants) and the C entries.

Strings go in as the engine's 8-bit text (Shift_JIS, CP932) in strings made
with PelkoSysAllocStringByteLen; results come back as byte-length strings
(8-bit text) or variants holding wide (UTF-16) text.  Every string and
variant the engine returns is released with PelkoSysFreeString or
PelkoVariantClear; the helpers below do that for you.
"""
import ctypes
import os

PBSTR = ctypes.c_void_p
VT_EMPTY, VT_BSTR, VT_ARRAY_OF_VARIANTS = 0, 8, 0x200C


class SAFEARRAY(ctypes.Structure):
    _fields_ = [("cDims", ctypes.c_uint16), ("fFeatures", ctypes.c_uint16),
                ("cbElements", ctypes.c_uint32), ("cLocks", ctypes.c_uint32),
                ("pvData", ctypes.c_void_p), ("cElements", ctypes.c_uint32),
                ("lLbound", ctypes.c_int32)]


class VARIANT(ctypes.Structure):
    _fields_ = [("vt", ctypes.c_uint16), ("reserved", ctypes.c_uint16 * 3),
                ("pointer", ctypes.c_void_p), ("extra", ctypes.c_uint64)]


class HostBatchSendRecord(ctypes.Structure):
    """The batch record in its host form: eight strings, five 32-bit words."""
    _fields_ = [(name, PBSTR) for name in ("to", "sender", "subject", "body", "files", "errorText",
                                           "controlFile", "currentLine")] + \
               [(name, ctypes.c_int32) for name in ("reserved", "pause", "groupSize", "phase", "result")]


# A batch callback: (address of the record) -> 0 to send the mail.
BatchSendCallback = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.POINTER(HostBatchSendRecord))


def load(path=None):
    """Loads the engine (PELKO_LIB, else libpelko.so on the loader's path)
    and declares every entry's prototype."""
    lib = ctypes.CDLL(path or os.environ.get("PELKO_LIB", "libpelko.so"))
    S = ctypes.POINTER(PBSTR)
    I = ctypes.POINTER(ctypes.c_int32)
    P = ctypes.POINTER(ctypes.c_ssize_t)
    protos = {
        "PelkoSysAllocStringByteLen": (PBSTR, [ctypes.c_char_p, ctypes.c_uint32]),
        "PelkoSysAllocStringLen": (PBSTR, [ctypes.c_void_p, ctypes.c_uint32]),
        "PelkoSysStringByteLen": (ctypes.c_uint32, [PBSTR]),
        "PelkoSysStringLen": (ctypes.c_uint32, [PBSTR]),
        "PelkoSysFreeString": (None, [PBSTR]),
        "PelkoVariantInit": (None, [ctypes.POINTER(VARIANT)]),
        "PelkoVariantClear": (ctypes.c_int32, [ctypes.POINTER(VARIANT)]),
        "PelkoSafeArrayGetLBound": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_uint32, I]),
        "PelkoSafeArrayGetUBound": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_uint32, I]),
        "PelkoSafeArrayGetElement": (ctypes.c_int32, [ctypes.c_void_p, I, ctypes.POINTER(VARIANT)]),
        "SendMail": (PBSTR, [S] * 6),
        "SendMailEx": (PBSTR, [S] * 7),
        "RcvMail": (VARIANT, [S] * 5),
        "RcvMail2": (VARIANT, [S] * 5 + [P]),
        "ImapMail": (VARIANT, [S] * 5),
        "ReadMail": (VARIANT, [S] * 3),
        "SendMail2": (ctypes.c_int32, [S, ctypes.POINTER(HostBatchSendRecord), P]),
        "SortMail": (VARIANT, [S, S, I, S, I]),
        "Base64": (PBSTR, [S, I]),
        "DialHangUp": (PBSTR, []),
        "PelkoVersion": (ctypes.c_void_p, []),
        "PSendMail": (ctypes.c_int, [ctypes.c_char_p] * 6 + [ctypes.c_char_p]),
        "PPOP3": (ctypes.c_int, [ctypes.c_char_p] * 5 + [ctypes.POINTER(ctypes.c_ssize_t), ctypes.c_char_p]),
        "PIMAP": (ctypes.c_int, [ctypes.c_char_p] * 5 + [ctypes.POINTER(ctypes.c_ssize_t), ctypes.c_char_p]),
        "PMIME": (ctypes.c_int, [ctypes.c_char_p] * 3 + [ctypes.POINTER(ctypes.c_ssize_t), ctypes.c_char_p]),
        "PBase64": (ctypes.c_int, [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]),
        "PFreeArray": (ctypes.c_int, [ctypes.POINTER(ctypes.c_ssize_t)]),
        "PSetTextMode": (ctypes.c_int, [ctypes.c_int]),
    }
    for name, (restype, argtypes) in protos.items():
        function = getattr(lib, name)
        function.restype, function.argtypes = restype, argtypes
    return lib


def to_bytes(text):
    """The engine's 8-bit form of a host text: str is converted to CP932."""
    if text is None or isinstance(text, bytes):
        return text
    return text.encode("cp932")


class Args:
    """Host string arguments: each one a string made by the engine, released
    when the block ends.  `args.ref(i)` is the address to pass."""

    def __init__(self, lib, *texts):
        self.lib = lib
        self.cells = []
        for text in texts:
            data = to_bytes(text)
            s = None if data is None else lib.PelkoSysAllocStringByteLen(data, len(data))
            self.cells.append(PBSTR(s))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for cell in self.cells:
            self.lib.PelkoSysFreeString(cell)
        self.cells = []

    def refs(self):
        return [ctypes.byref(cell) for cell in self.cells]


def take_text(lib, s):
    """The 8-bit bytes of a byte-length string result, which is released."""
    try:
        if not s:
            return None
        return ctypes.string_at(s, lib.PelkoSysStringByteLen(s))
    finally:
        lib.PelkoSysFreeString(s)


def wide_text(lib, s):
    """The text of a wide (UTF-16) string."""
    return ctypes.string_at(s, lib.PelkoSysStringByteLen(s)).decode("utf-16-le") if s else ""


def take_variant(lib, v):
    """A variant result as Python: a list (None for an empty element) for an
    array, a str for a message.  The variant is released."""
    try:
        if v.vt == VT_BSTR:
            return wide_text(lib, v.pointer)
        if v.vt != VT_ARRAY_OF_VARIANTS:
            raise ValueError("unexpected variant type %#x" % v.vt)
        lower, upper = ctypes.c_int32(), ctypes.c_int32()
        assert lib.PelkoSafeArrayGetLBound(v.pointer, 1, ctypes.byref(lower)) == 0
        assert lib.PelkoSafeArrayGetUBound(v.pointer, 1, ctypes.byref(upper)) == 0
        items = []
        for i in range(lower.value, upper.value + 1):
            element = VARIANT()
            lib.PelkoVariantInit(ctypes.byref(element))
            assert lib.PelkoSafeArrayGetElement(v.pointer, ctypes.byref(ctypes.c_int32(i)), ctypes.byref(element)) == 0
            items.append(wide_text(lib, element.pointer) if element.vt == VT_BSTR else None)
            lib.PelkoVariantClear(ctypes.byref(element))
        return items
    finally:
        lib.PelkoVariantClear(ctypes.byref(v))


def send_mail(lib, server, to, sender, subject, body, files=""):
    """SendMail: "" on success, else the error text."""
    with Args(lib, server, to, sender, subject, body, files) as a:
        return take_text(lib, lib.SendMail(*a.refs())).decode("cp932")


def rcv_mail(lib, server, user, password, command, folder="", progress=None):
    """RcvMail (RcvMail2 with a progress procedure made by progress_proc)."""
    with Args(lib, server, user, password, command, folder) as a:
        if progress is None:
            return take_variant(lib, lib.RcvMail(*a.refs()))
        address = ctypes.c_ssize_t(ctypes.cast(progress, ctypes.c_void_p).value or 0)
        return take_variant(lib, lib.RcvMail2(*a.refs(), ctypes.byref(address)))


def imap_mail(lib, server, user, password, command, folder=""):
    """ImapMail: a list of strings, or the text when there are none."""
    with Args(lib, server, user, password, command, folder) as a:
        return take_variant(lib, lib.ImapMail(*a.refs()))


# A progress procedure: (sequence, bytes so far) -> nonzero cancels.
ProgressProc = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int32, ctypes.c_int32)


def read_mail(lib, mail_file, options="", output_dir=""):
    with Args(lib, mail_file, options, output_dir) as a:
        return take_variant(lib, lib.ReadMail(*a.refs()))


def base64(lib, text, kind):
    with Args(lib, text) as a:
        return take_text(lib, lib.Base64(a.refs()[0], ctypes.byref(ctypes.c_int32(kind))))


def send_mail_ex(lib, log_file, server, to, sender, subject, body, files=""):
    with Args(lib, log_file, server, to, sender, subject, body, files) as a:
        return take_text(lib, lib.SendMailEx(*a.refs())).decode("cp932")


def dial_hang_up(lib):
    return take_text(lib, lib.DialHangUp()).decode("cp932")


def version(lib):
    return ctypes.string_at(lib.PelkoVersion()).decode("ascii")


def batch_record(lib, to="", sender="", subject="", body="", files="", control_file="", pause=0, group_size=0):
    """A HostBatchSendRecord whose text fields are 8-bit strings made by the
    engine; release it with free_batch_record."""
    record = HostBatchSendRecord(pause=pause, groupSize=group_size)
    for name, text in (("to", to), ("sender", sender), ("subject", subject), ("body", body),
                       ("files", files), ("controlFile", control_file)):
        data = to_bytes(text)
        setattr(record, name, lib.PelkoSysAllocStringByteLen(data, len(data)))
    return record


def set_wide_field(lib, record, name, text):
    """Replaces a text field of the record by a wide string, as a host's
    callback does: the new string made by the engine, the old one freed."""
    units = text.encode("utf-16-le")
    old = getattr(record, name)
    setattr(record, name, lib.PelkoSysAllocStringLen(units, len(units) // 2))
    lib.PelkoSysFreeString(old)


def field_bytes(lib, s):
    """The raw bytes of a record's string field (8-bit text or UTF-16)."""
    return ctypes.string_at(s, lib.PelkoSysStringByteLen(s)) if s else b""


def free_batch_record(lib, record):
    for name, _ in HostBatchSendRecord._fields_[:8]:
        lib.PelkoSysFreeString(getattr(record, name))
        setattr(record, name, None)


def send_mail2(lib, server, record, callback=None):
    """SendMail2: one mail per line of the record's control file; callback is
    a BatchSendCallback or None.  -1, -2 or the number of mails sent."""
    address = ctypes.c_ssize_t(ctypes.cast(callback, ctypes.c_void_p).value if callback else 0)
    with Args(lib, server) as a:
        return lib.SendMail2(a.refs()[0], ctypes.byref(record), ctypes.byref(address))


def sort_mail(lib, folder, key="", flags=0, filter="", remove=0):
    """SortMail: the file names in order, or its text ("error not directory",
    "" when nothing was selected)."""
    with Args(lib, folder, key, filter) as a:
        folder_ref, key_ref, filter_ref = a.refs()
        return take_variant(lib, lib.SortMail(folder_ref, key_ref, ctypes.byref(ctypes.c_int32(flags)),
                                              filter_ref, ctypes.byref(ctypes.c_int32(remove))))
