"""A reader of what the tests check in a Mach-O file: the universal header
and its slices, each slice's header, load commands, linked libraries,
minimum macOS, undefined symbols and code signature. Nothing on this machine
runs or reads Mach-O, so the format is read here from Apple's definitions
(mach-o/fat.h, mach-o/loader.h, mach-o/nlist.h, and the code signature's
blobs of the kernel's cs_blobs.h)."""

import hashlib
import struct

FAT_MAGIC = 0xCAFEBABE
MH_MAGIC_64 = 0xFEEDFACF
MH_EXECUTE = 2
MH_PIE = 0x200000
MH_TWOLEVEL = 0x80

CPU_TYPES = {0x01000007: "x86_64", 0x0100000C: "arm64"}

LC_SYMTAB = 0x2
LC_LOAD_DYLIB = 0xC
LC_LOAD_WEAK_DYLIB = 0x80000018
LC_REEXPORT_DYLIB = 0x8000001F
LC_LAZY_LOAD_DYLIB = 0x20
LC_LOAD_UPWARD_DYLIB = 0x80000023
LC_CODE_SIGNATURE = 0x1D
LC_BUILD_VERSION = 0x32
LC_VERSION_MIN_MACOSX = 0x24
DYLIB_COMMANDS = {LC_LOAD_DYLIB, LC_LOAD_WEAK_DYLIB, LC_REEXPORT_DYLIB, LC_LAZY_LOAD_DYLIB, LC_LOAD_UPWARD_DYLIB}
PLATFORM_MACOS = 1

CSMAGIC_EMBEDDED_SIGNATURE = 0xFADE0CC0
CSMAGIC_CODEDIRECTORY = 0xFADE0C02
CSSLOT_CODEDIRECTORY = 0
CS_HASHTYPE_SHA256 = 2
CS_ADHOC = 0x2
CS_LINKER_SIGNED = 0x20000

N_EXT = 0x01
N_TYPE = 0x0E
N_UNDF = 0x0
N_STAB = 0xE0


class Slice:
    """One architecture's Mach-O image: its bytes and what they say."""

    def __init__(self, data):
        self.data = data
        magic, self.cputype, _, self.filetype, ncmds, _, self.flags, _ = struct.unpack_from("<IiiIIIII", data, 0)
        if magic != MH_MAGIC_64:
            raise ValueError(f"not a 64-bit Mach-O image (magic {magic:#x})")
        self.arch = CPU_TYPES.get(self.cputype & 0xFFFFFFFF, hex(self.cputype))
        self.commands = []  # (cmd, offset of the command)
        offset = 32
        for _ in range(ncmds):
            cmd, size = struct.unpack_from("<II", data, offset)
            self.commands.append((cmd, offset))
            offset += size

    def command(self, cmd):
        found = [off for c, off in self.commands if c == cmd]
        return found[0] if found else None

    def libraries(self):
        """The install names of every library the image loads."""
        names = []
        for cmd, off in self.commands:
            if cmd in DYLIB_COMMANDS:
                (name_off,) = struct.unpack_from("<I", self.data, off + 8)
                size = struct.unpack_from("<I", self.data, off + 4)[0]
                raw = self.data[off + name_off:off + size]
                names.append(raw.split(b"\0", 1)[0].decode())
        return names

    def minimum_macos(self):
        """The oldest macOS the image runs on, as (major, minor, patch)."""
        off = self.command(LC_BUILD_VERSION)
        if off is not None:
            platform, minos = struct.unpack_from("<II", self.data, off + 8)
            if platform != PLATFORM_MACOS:
                raise ValueError(f"built for platform {platform}, not macOS")
        else:
            off = self.command(LC_VERSION_MIN_MACOSX)
            if off is None:
                return None
            (minos,) = struct.unpack_from("<I", self.data, off + 8)
        return (minos >> 16, (minos >> 8) & 0xFF, minos & 0xFF)

    def undefined_symbols(self):
        """(name, library ordinal) of each external symbol the image takes
        from a library."""
        off = self.command(LC_SYMTAB)
        if off is None:
            return []
        symoff, nsyms, stroff, strsize = struct.unpack_from("<IIII", self.data, off + 8)
        strings = self.data[stroff:stroff + strsize]
        found = []
        for i in range(nsyms):
            strx, ntype, _, desc, _ = struct.unpack_from("<IBBHQ", self.data, symoff + 16 * i)
            if ntype & N_STAB or (ntype & N_TYPE) != N_UNDF or not ntype & N_EXT:
                continue
            name = strings[strx:].split(b"\0", 1)[0].decode()
            found.append((name, (desc >> 8) & 0xFF))
        return found

    def signature(self):
        """The code directory of the embedded signature: a dict of its
        flags, hash type, page size, code limit and page hashes, or None
        when the image is not signed."""
        off = self.command(LC_CODE_SIGNATURE)
        if off is None:
            return None
        dataoff, datasize = struct.unpack_from("<II", self.data, off + 8)
        blob = self.data[dataoff:dataoff + datasize]
        magic, _, count = struct.unpack_from(">III", blob, 0)
        if magic != CSMAGIC_EMBEDDED_SIGNATURE:
            raise ValueError(f"not an embedded signature (magic {magic:#x})")
        for i in range(count):
            slot, where = struct.unpack_from(">II", blob, 12 + 8 * i)
            if slot != CSSLOT_CODEDIRECTORY:
                continue
            (cd_magic, _, _, flags, hash_offset, ident_offset, _, n_code_slots, code_limit, hash_size, hash_type,
             _, page_size) = struct.unpack_from(">IIIIIIIIIBBBB", blob, where)
            if cd_magic != CSMAGIC_CODEDIRECTORY:
                raise ValueError(f"not a code directory (magic {cd_magic:#x})")
            hashes = [blob[where + hash_offset + hash_size * n:where + hash_offset + hash_size * (n + 1)]
                      for n in range(n_code_slots)]
            ident = blob[where + ident_offset:].split(b"\0", 1)[0].decode()
            return {"flags": flags, "hash_type": hash_type, "page_size": 1 << page_size, "code_limit": code_limit,
                    "hashes": hashes, "identifier": ident}
        raise ValueError("a signature with no code directory")

    def bad_pages(self):
        """The pages whose SHA-256 differs from the signature's, by number;
        every page of the image up to the code limit is hashed."""
        sig = self.signature()
        pages = (sig["code_limit"] + sig["page_size"] - 1) // sig["page_size"]
        if len(sig["hashes"]) != pages:
            return list(range(max(pages, len(sig["hashes"]))))
        bad = []
        for n, expected in enumerate(sig["hashes"]):
            start = n * sig["page_size"]
            page = self.data[start:min(start + sig["page_size"], sig["code_limit"])]
            if hashlib.sha256(page).digest() != expected:
                bad.append(n)
        return bad


def read(path):
    """The slices of a universal binary, by architecture; raises ValueError
    for a file that is not one."""
    with open(path, "rb") as f:
        data = f.read()
    magic, count = struct.unpack_from(">II", data, 0)
    if magic != FAT_MAGIC:
        raise ValueError(f"not a universal binary (magic {magic:#x})")
    slices = {}
    for i in range(count):
        cputype, _, offset, size, _ = struct.unpack_from(">iiIII", data, 8 + 20 * i)
        image = Slice(data[offset:offset + size])
        if image.cputype != cputype:
            raise ValueError(f"slice {i}: its header says CPU {image.cputype:#x}, the universal header {cputype:#x}")
        slices[image.arch] = image
    return slices
