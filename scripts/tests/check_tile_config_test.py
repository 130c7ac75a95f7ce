#!/usr/bin/python3
"""Tests of check_tile_config.py on planted machine code: each case is one function in assembly,
assembled with the system's assembler, and the verdict the check must give its LDTILECFG; the
whole script is then run on a small planted build folder."""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import check_tile_config  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_tile_config.py")

# The code GCC 12 made of ggml's tile setup at -O3: 64 bytes of zeros, the palette, the load.
DROPPED = """
    vpxor %xmm0, %xmm0, %xmm0
    vmovdqa64 %zmm0, 0x80(%rsp)
    movb $1, 0x80(%rsp)
    ldtilecfg 0x80(%rsp)
"""
# The same at -O2, where the widths (from a constant) and the rows survive.
SHAPED = """
    vpxor %xmm0, %xmm0, %xmm0
    vmovdqa64 %zmm0, 0x80(%rsp)
    vmovdqu (%rdi), %xmm0
    movb $1, 0x80(%rsp)
    mov %rdx, 0xb0(%rsp)
    vmovdqa %xmm0, 0x90(%rsp)
    ldtilecfg 0x80(%rsp)
"""


def assemble(folder, name, functions):
    """An object file holding `functions` ({symbol: (section, body)})."""
    text = ""
    for symbol, (section, body) in functions.items():
        text += f"    .section {section},\"ax\",@progbits\n    .globl {symbol}\n{symbol}:\n{body}    ret\n"
    source = pathlib.Path(folder) / f"{name}.s"
    source.write_text(text)
    obj = pathlib.Path(folder) / f"{name}.o"
    subprocess.run(["as", "-o", str(obj), str(source)], check=True)
    return obj


class VerdictTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            # (what the case shows, the function's body, verdict of each LDTILECFG in order)
            ("zeros and the palette alone: the stores of widths and rows were dropped", DROPPED, ["unshaped"]),
            ("widths and rows stored before the load", SHAPED, ["shaped"]),
            ("widths without rows", """
                movb $1, 0x40(%rsp)
                movw $64, 0x50(%rsp)
                ldtilecfg 0x40(%rsp)
             """, ["unshaped"]),
            ("zeros stored one field at a time do not shape a tile", """
                movb $1, 0x40(%rsp)
                movq $0, 0x50(%rsp)
                xor %eax, %eax
                mov %rax, 0x70(%rsp)
                ldtilecfg 0x40(%rsp)
             """, ["unshaped"]),
            ("a register that held zeros and was loaded again is a value", """
                vpxor %xmm1, %xmm1, %xmm1
                vmovdqu (%rdi), %xmm1
                vmovdqa %xmm1, 0x50(%rsp)
                movb $16, 0x70(%rsp)
                ldtilecfg 0x40(%rsp)
             """, ["shaped"]),
            ("stores through a register that points into the frame", """
                lea 0x80(%rsp), %rax
                movw $64, 0x10(%rax)
                movb $16, 0x30(%rax)
                ldtilecfg (%rax)
             """, ["shaped"]),
            ("a frame addressed from %rbp, as at -O1", """
                movw $64, -0x110(%rbp)
                movb $16, -0xf0(%rbp)
                ldtilecfg -0x120(%rbp)
             """, ["shaped"]),
            ("stores into another block of the frame do not count", """
                movw $64, 0x110(%rsp)
                movb $16, 0x130(%rsp)
                ldtilecfg 0x80(%rsp)
             """, ["unshaped"]),
            ("a block that STTILECFG filled is put back", """
                sttilecfg 0x40(%rsp)
                ldtilecfg 0x40(%rsp)
             """, ["shaped"]),
            ("a pointer's block was written by the caller", "    ldtilecfg (%rdi)\n", ["elsewhere"]),
            ("a call may change what a register pointed at", """
                lea 0x80(%rsp), %rax
                call *%rbx
                movw $64, 0x10(%rax)
                movb $16, 0x30(%rax)
                ldtilecfg 0x80(%rsp)
             """, ["unshaped"]),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for index, (what, body, expected) in enumerate(cases):
                with self.subTest(what):
                    obj = assemble(folder, f"case{index}", {"f": (".text", body)})
                    functions = check_tile_config.disassemble(obj)
                    self.assertEqual(list(functions), ["f"])
                    verdicts = [v for _, v, _ in check_tile_config.judge_function(functions["f"])]
                    self.assertEqual(verdicts, expected)

    def test_the_rarely_run_part_of_a_function_shares_its_frame(self):
        with tempfile.TemporaryDirectory() as folder:
            obj = assemble(folder, "cold", {
                "_Z4keepv": (".text", "    sttilecfg 0x40(%rsp)\n    movb $1, 0x40(%rsp)\n"),
                "_Z4keepv.cold": (".text.unlikely", "    ldtilecfg 0x40(%rsp)\n"),
            })
            functions = check_tile_config.disassemble(obj)
            self.assertEqual(list(functions), ["keep()"])
            self.assertEqual([v for _, v, _ in check_tile_config.judge_function(functions["keep()"])], ["shaped"])


class ScriptTest(unittest.TestCase):
    def run_on(self, folder):
        return subprocess.run([sys.executable, SCRIPT, str(folder)], capture_output=True, text=True)

    def test_a_build_fails_on_a_dropped_shape_and_passes_without_it(self):
        with tempfile.TemporaryDirectory() as folder:
            build = pathlib.Path(folder)
            assemble(folder, "good", {"good": (".text", SHAPED)})
            assemble(folder, "bad", {"bad": (".text", DROPPED)})
            assemble(folder, "stale", {"stale": (".text", DROPPED)})  # no longer made by the build
            (build / "build.ninja").write_text("build good.o: CXX good.cpp\nbuild bad.o: CXX bad.cpp\n")
            result = self.run_on(build)
            self.assertEqual(result.returncode, 1, result.stdout)
            self.assertIn("bad.o: bad at", result.stderr)
            self.assertIn("never shaped", result.stderr)
            self.assertNotIn("stale", result.stderr)
            self.assertIn("1 of 2 tile-configuration loads are unshaped", result.stderr)

            (build / "build.ninja").write_text("build good.o: CXX good.cpp\n")
            result = self.run_on(build)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("1 tile-configuration loads in 1 files", result.stdout)

    def test_a_build_without_any_tile_configuration_load_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            assemble(folder, "plain", {"plain": (".text", "    nop\n")})
            result = self.run_on(folder)
            self.assertEqual(result.returncode, 1)
            self.assertIn("no tile-configuration load found", result.stderr)


if __name__ == "__main__":
    unittest.main()
