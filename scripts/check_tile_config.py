#!/usr/bin/python3
"""Checks the machine code of a build for AMX tile-configuration loads whose tiles were never shaped.

LDTILECFG reads a 64-byte block: the palette, then each tile's width in bytes (bytes 16 to 47) and
rows (bytes 48 to 63). When the compiler is told that the instruction reads less than the whole
block (GCC 12's _tile_loadconfig says 8 bytes), it may drop the stores of widths and rows as dead:
the tiles then have no rows and the first tile load faults, on AMX processors only. This check
reads the code instead of running it, so it finds the fault on any processor.

For every LDTILECFG whose block lies in the function's own stack frame (the only blocks whose
stores the compiler can drop), the stores before it in the function must write the widths and the
rows with something other than zeros, or an STTILECFG must have filled the block. A block reached
through a pointer was written by code elsewhere and is only listed.

    scripts/check_tile_config.py build                 # every object and ggml module of a build
    scripts/check_tile_config.py --files a.o libx.so   # just these

It fails when a load is unshaped, and also when it finds no tile-configuration load at all (the
build has AMX code, so finding none means the check looked in the wrong place). It reads an
optimised build without sanitizers (scripts/test.sh's build/): at -O0, or with a sanitizer's
frames, the stores may be made by a helper that is not inlined, which this check does not follow.
"""
import argparse
import pathlib
import re
import subprocess
import sys

BLOCK = 64
WIDTHS = (16, 48)  # bytes per row of tiles 0-15, two bytes each
ROWS = (48, 64)  # rows of tiles 0-15, one byte each

# LDTILECFG and STTILECFG: a three-byte VEX prefix (map 0F38), W0 L0 vvvv=1111, opcode 49. A quick
# filter on the file's bytes before disassembling it.
TILE_CONFIG_BYTES = re.compile(rb"\xc4[\x02\x22\x42\x62\x82\xa2\xc2\xe2][\x78\x79]\x49")

FUNCTION = re.compile(r"^[0-9a-f]+ <(.*)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(.*)$")
MEMORY = re.compile(r"^(?:%[a-z]s:)?(-?0x[0-9a-f]+|-?\d+)?\((%[a-z0-9]+)?(?:,(%[a-z0-9]+)(?:,(\d))?)?\)$")
PREFIXES = {"lock", "rep", "repz", "repnz", "repe", "repne", "notrack", "bnd", "data16", "addr32", "cs", "ds"}
STACK = {"rsp", "rbp"}

GPR_NAMES = {
    "a": ("rax", "eax", "ax", "al", "ah"), "b": ("rbx", "ebx", "bx", "bl", "bh"),
    "c": ("rcx", "ecx", "cx", "cl", "ch"), "d": ("rdx", "edx", "dx", "dl", "dh"),
    "si": ("rsi", "esi", "si", "sil"), "di": ("rdi", "edi", "di", "dil"),
    "bp": ("rbp", "ebp", "bp", "bpl"), "sp": ("rsp", "esp", "sp", "spl"),
}
GPR_SIZE = {}
GPR_KEY = {}
for key, names in GPR_NAMES.items():
    for name, size in zip(names, (8, 4, 2, 1, 1)):
        GPR_KEY[name], GPR_SIZE[name] = key, size
for n in range(8, 16):
    for suffix, size in (("", 8), ("d", 4), ("w", 2), ("b", 1)):
        GPR_KEY[f"r{n}{suffix}"], GPR_SIZE[f"r{n}{suffix}"] = f"r{n}", size
# The names the stack base goes by in GPR_KEY.
STACK_KEYS = {"sp": "rsp", "bp": "rbp"}

VECTOR = re.compile(r"^%([xyz])mm(\d+)$")
VECTOR_SIZE = {"x": 16, "y": 32, "z": 64}
# Stores whose size the mnemonic gives, whatever register they take.
SIZED_STORES = {
    "movq": 8, "vmovq": 8, "movd": 4, "vmovd": 4, "movss": 4, "vmovss": 4, "movsd": 8, "vmovsd": 8,
    "movlps": 8, "vmovlps": 8, "movhps": 8, "vmovhps": 8, "movlpd": 8, "vmovlpd": 8, "movhpd": 8, "vmovhpd": 8,
    "movb": 1, "movw": 2, "movl": 4, "movabs": 8,
}
ZEROING = {"pxor", "vpxor", "vpxord", "vpxorq", "xorps", "vxorps", "xorpd", "vxorpd", "xor", "xorl", "xorq"}


def register_key(operand):
    """The register an operand names, one key for all its widths ("v0" for xmm0/ymm0/zmm0)."""
    operand = re.sub(r"\{.*?\}", "", operand)
    m = VECTOR.match(operand)
    if m:
        return "v" + m.group(2)
    if operand.startswith("%") and operand[1:] in GPR_KEY:
        return GPR_KEY[operand[1:]]
    return None


def split_operands(text):
    text = text.split("#", 1)[0].split("<", 1)[0].strip()
    parts, depth, current = [], 0, ""
    for ch in text:
        if ch == "," and depth == 0:
            parts.append(current.strip())
            current = ""
            continue
        depth += ch == "("
        depth -= ch == ")"
        current += ch
    if current.strip():
        parts.append(current.strip())
    return parts


def parse_memory(operand):
    """(base register name, displacement) of a plain memory operand, else None."""
    m = MEMORY.match(re.sub(r"\{.*?\}", "", operand))
    if not m or not m.group(2) or m.group(3):
        return None
    return m.group(2)[1:], int(m.group(1) or "0", 0)


def store_size(mnemonic, source):
    if mnemonic in SIZED_STORES:
        return SIZED_STORES[mnemonic]
    if mnemonic == "sttilecfg":
        return BLOCK
    m = VECTOR.match(re.sub(r"\{.*?\}", "", source or ""))
    if m:
        size = VECTOR_SIZE[m.group(1)]
        return size // 2 if mnemonic.startswith("vextract") else size
    if source and source.startswith("%") and source[1:] in GPR_SIZE:
        return GPR_SIZE[source[1:]]
    suffix = mnemonic[-1]
    return {"b": 1, "w": 2, "l": 4, "q": 8}.get(suffix, 1)


class Frame:
    """What a forward walk through one function knows: registers holding zero, and registers that
    point into the stack frame (base register, offset)."""

    def __init__(self):
        self.zero = set()
        self.alias = {}

    def locate(self, operand):
        """(stack base, offset) of a memory operand in the frame, else None."""
        place = parse_memory(operand)
        if not place:
            return None
        base, offset = place
        if base in STACK:
            return base, offset
        key = GPR_KEY.get(base)
        if key in self.alias:
            stack, start = self.alias[key]
            return stack, start + offset
        return None

    def is_zero(self, source):
        if source is None:
            return False
        if source.startswith("$"):
            return int(source[1:], 0) == 0
        return register_key(source) in self.zero

    def step(self, mnemonic, operands):
        """Updates what the frame knows after an instruction that does not store into it."""
        if mnemonic.startswith("call"):  # the callee may change every register the caller saves
            kept = {"b", "bp", "sp", "r12", "r13", "r14", "r15"}
            self.zero = {r for r in self.zero if r in kept}
            self.alias = {r: a for r, a in self.alias.items() if r in kept}
            return
        dest = register_key(operands[-1]) if operands else None
        if dest is None:
            return
        self.zero.discard(dest)
        self.alias.pop(dest, None)
        regs = [register_key(o) for o in operands]
        if mnemonic in ZEROING and len(set(regs)) == 1 and regs[0] is not None:
            self.zero.add(dest)
        elif mnemonic.startswith("lea") and len(operands) == 2:
            place = parse_memory(operands[0])
            if place and place[0] in STACK:
                self.alias[dest] = place
        elif mnemonic.startswith("mov") and len(operands) == 2 and operands[0] in ("%rsp", "%rbp"):
            self.alias[dest] = (operands[0][1:], 0)


def judge_function(instructions):
    """Findings for every LDTILECFG of one function: (address, verdict, detail), where verdict is
    "shaped", "unshaped" or "elsewhere"."""
    frame = Frame()
    stores = []  # (stack base, start, end, kind) where kind is "value", "zero" or "sttilecfg"
    findings = []
    for address, mnemonic, operands in instructions:
        if mnemonic == "ldtilecfg" and operands:
            block = frame.locate(operands[0])
            if block is None:
                findings.append((address, "elsewhere", operands[0]))
                continue
            base, start = block
            end = start + BLOCK
            ours = [s for s in stores if s[0] == base and s[1] < end and s[2] > start]
            if any(s[3] == "sttilecfg" and s[1] == start for s in ours):
                findings.append((address, "shaped", "filled by sttilecfg"))
                continue

            def written(region):
                lo, hi = start + region[0], start + region[1]
                return any(s[3] == "value" and s[1] < hi and s[2] > lo for s in ours)

            if written(WIDTHS) and written(ROWS):
                findings.append((address, "shaped", operands[0]))
            else:
                missing = [name for name, region in (("widths", WIDTHS), ("rows", ROWS)) if not written(region)]
                findings.append((address, "unshaped", f"{operands[0]}: no store of the tiles' {' or '.join(missing)}"))
            continue
        dest = operands[-1] if operands else None
        is_store = mnemonic == "sttilecfg" or mnemonic.startswith(("mov", "vmov", "vextract"))
        place = frame.locate(dest) if is_store and dest else None
        if place:
            source = operands[0] if len(operands) > 1 else None
            size = store_size(mnemonic, source)
            kind = "sttilecfg" if mnemonic == "sttilecfg" else ("zero" if frame.is_zero(source) else "value")
            stores.append((place[0], place[1], place[1] + size, kind))
            continue
        frame.step(mnemonic, operands)
    return findings


COLD = " [clone .cold]"


def disassemble(path):
    """{function name: [(address, mnemonic, operands)]} of the functions that hold LDTILECFG. The
    part of a function the compiler moved out as rarely run ("[clone .cold]", such as its unwinding
    path) shares the function's frame, so it follows the function's own code."""
    out = subprocess.run(["objdump", "-d", "-w", "-C", "--no-show-raw-insn", str(path)], check=True,
                         capture_output=True, text=True).stdout
    bodies, name, body = {}, None, []
    for line in out.splitlines() + [""]:
        m = FUNCTION.match(line)
        if m or not line.strip():
            if name is not None:
                bodies.setdefault(name, []).extend(body)
            name, body = (m.group(1), []) if m else (None, [])
            continue
        m = INSTRUCTION.match(line)
        if not m or name is None:
            continue
        words = m.group(2).split(None, 1)
        while words and words[0] in PREFIXES and len(words) > 1:
            words = words[1].split(None, 1)
        if not words or words[0].startswith("("):
            continue
        body.append((int(m.group(1), 16), words[0], split_operands(words[1]) if len(words) > 1 else []))
    functions = {}
    for name, body in bodies.items():
        if name.endswith(COLD):
            continue
        whole = body + bodies.get(name + COLD, [])
        if any(i[1] == "ldtilecfg" for i in whole):
            functions[name] = whole
    for name, body in bodies.items():  # a cold part whose function this file does not hold
        if name.endswith(COLD) and name[: -len(COLD)] not in bodies and any(i[1] == "ldtilecfg" for i in body):
            functions[name] = body
    return functions


BUILD_OUTPUT = re.compile(r"^build ([^:|]+?\.(?:o|so)):", re.MULTILINE)


def candidate_files(build):
    """The ggml modules and object files of a build that hold tile-configuration code: the outputs
    its build.ninja names (an object a source no longer makes stays on disk, and is left out), or
    every such file in the folder when it has no build.ninja."""
    ninja = build / "build.ninja"
    if ninja.is_file():
        paths = {build / p.replace("$ ", " ").replace("$:", ":") for p in BUILD_OUTPUT.findall(ninja.read_text())}
    else:
        paths = set(build.rglob("*"))
    for path in sorted(paths):
        if path.suffix not in (".o", ".so") or not path.is_file() or path.is_symlink():
            continue
        if TILE_CONFIG_BYTES.search(path.read_bytes()):
            yield path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", type=pathlib.Path, help="a build folder")
    parser.add_argument("--files", nargs="+", type=pathlib.Path, help="check these files instead")
    args = parser.parse_args()
    if bool(args.build) == bool(args.files):
        parser.error("give a build folder or --files")
    files = args.files if args.files else list(candidate_files(args.build))

    loads = 0
    faults = []
    for path in files:
        for function, instructions in disassemble(path).items():
            for address, verdict, detail in judge_function(instructions):
                loads += 1
                where = f"{path}: {function} at {address:#x}"
                if verdict == "unshaped":
                    faults.append(f"{where}: LDTILECFG of a block whose tiles are never shaped ({detail})")
                elif verdict == "elsewhere":
                    print(f"check_tile_config: {where}: block {detail} is written by the caller; not judged here")
    for fault in faults:
        print(fault, file=sys.stderr)
    if loads == 0:
        print("check_tile_config: no tile-configuration load found in "
              f"{args.build or ' '.join(map(str, files))}: nothing was checked", file=sys.stderr)
        return 1
    if faults:
        print(f"check_tile_config: {len(faults)} of {loads} tile-configuration loads are unshaped: "
              "the compiler dropped the stores of the tiles' rows and widths", file=sys.stderr)
        return 1
    print(f"check_tile_config: {loads} tile-configuration loads in {len(files)} files, each with its tiles shaped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
