"""Writes random ONNX voice models with the inputs and output of a character VITS voice.

usage: make_voices.py OUTPUT_FOLDER [--size tiny|real]

tiny (the tests):
  voice.onnx        inputs input (int64 [1, N]), input_lengths (int64 [1]), scales (float [3]),
                    sid (int64 [1]); output [1, 1, N] = input / 1000 * scales[1] + sid / 100
  voice_nosid.onnx  the same without sid, its output in double precision
  expected.json     numpy's outputs of both for the ids [1, 0, 5, 0, 6, 0, 2], scales [0.667, 0.5, 0.8],
                    sid 2
real (the benchmark):
  voice.onnx        a stand-in of a medium VITS voice: an embedding and convolutional text encoder,
                    six frames per symbol, and a HiFi-GAN generator (upsampling 8, 8, 2, 2) with
                    random weights, about 76 MB like the real model
"""

import argparse
import json
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 17)]
rng = np.random.default_rng(20261213)


def save(graph, path):
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="vorlang-tests")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def contract_inputs(with_sid):
    inputs = [helper.make_tensor_value_info("input", TensorProto.INT64, [1, "n"]),
              helper.make_tensor_value_info("input_lengths", TensorProto.INT64, [1]),
              helper.make_tensor_value_info("scales", TensorProto.FLOAT, [3])]
    if with_sid:
        inputs.append(helper.make_tensor_value_info("sid", TensorProto.INT64, [1]))
    return inputs


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def tiny(path, with_sid):
    nodes = [
        helper.make_node("Cast", ["input"], ["ids"], to=TensorProto.FLOAT),
        helper.make_node("Gather", ["scales", "one"], ["length_scale"], axis=0),
        helper.make_node("Div", ["ids", "thousand"], ["small"]),
        helper.make_node("Mul", ["small", "length_scale"], ["scaled"]),
    ]
    last = "scaled"
    if with_sid:
        nodes += [helper.make_node("Cast", ["sid"], ["sid_f"], to=TensorProto.FLOAT),
                  helper.make_node("Div", ["sid_f", "hundred"], ["sid_small"]),
                  helper.make_node("Add", ["scaled", "sid_small"], ["with_sid"])]
        last = "with_sid"
    nodes.append(helper.make_node("Unsqueeze", [last, "axis1"], ["audio_f"]))
    out_type = TensorProto.FLOAT if with_sid else TensorProto.DOUBLE
    nodes.append(helper.make_node("Cast", ["audio_f"], ["output"], to=out_type))
    graph = helper.make_graph(
        nodes, "tiny_voice", contract_inputs(with_sid),
        [helper.make_tensor_value_info("output", out_type, [1, 1, "n"])],
        [const("one", np.array(1, dtype=np.int64)), const("thousand", np.array(1000, dtype=np.float32)),
         const("hundred", np.array(100, dtype=np.float32)), const("axis1", np.array([1], dtype=np.int64))])
    save(graph, path)


def tiny_reference(ids, scales, sid):
    ids = np.asarray(ids, dtype=np.float32)
    with_sid = ids / np.float32(1000) * np.float32(scales[1]) + np.float32(sid) / np.float32(100)
    without = ids / np.float32(1000) * np.float32(scales[1])
    return with_sid.tolist(), without.astype(np.float64).tolist()


class Builder:
    def __init__(self):
        self.nodes, self.weights, self.count = [], [], 0

    def name(self, base):
        self.count += 1
        return f"{base}{self.count}"

    def weight(self, shape, scale):
        w = self.name("w")
        self.weights.append(const(w, (rng.standard_normal(shape) * scale).astype(np.float32)))
        return w

    def conv(self, x, c_in, c_out, k, dilation=1):
        y = self.name("conv")
        pad = (k - 1) * dilation // 2
        self.nodes.append(helper.make_node("Conv", [x, self.weight([c_out, c_in, k], (c_in * k) ** -0.5),
                                                    self.weight([c_out], 0.01)], [y],
                                           pads=[pad, pad], dilations=[dilation], kernel_shape=[k]))
        return y

    def up(self, x, c_in, c_out, k, stride):
        y = self.name("up")
        pad = (k - stride) // 2
        self.nodes.append(helper.make_node("ConvTranspose", [x, self.weight([c_in, c_out, k], (c_in * k) ** -0.5),
                                                             self.weight([c_out], 0.01)], [y],
                                           strides=[stride], pads=[pad, pad], kernel_shape=[k]))
        return y

    def op(self, kind, inputs, **attrs):
        y = self.name(kind.lower())
        self.nodes.append(helper.make_node(kind, inputs, [y], **attrs))
        return y

    def leaky(self, x):
        return self.op("LeakyRelu", [x], alpha=0.1)


def real(path):
    b = Builder()
    symbols, hidden = 256, 192
    b.weights.append(const("embedding", (rng.standard_normal([symbols, hidden]) * 0.3).astype(np.float32)))
    x = b.op("Gather", ["embedding", "input"], axis=0)         # [1, n, 192]
    x = b.op("Transpose", [x], perm=[0, 2, 1])                  # [1, 192, n]
    for _ in range(6):                                          # text encoder
        x = b.op("Add", [x, b.conv(b.op("Relu", [b.conv(x, hidden, 768, 3)]), 768, hidden, 3)])
    frames = b.up(x, hidden, hidden, 6, 6)                      # six frames a symbol
    b.weights.append(const("axis0", np.array([0], dtype=np.int64)))
    noise = b.op("Unsqueeze", [b.op("Gather", ["scales", "zero"], axis=0), "axis0"])
    b.weights.append(const("zero", np.array(0, dtype=np.int64)))
    x = b.op("Mul", [frames, noise])
    x = b.conv(x, hidden, 512, 7)                               # HiFi-GAN generator
    channels = 512
    for stride, k in [(8, 16), (8, 16), (2, 4), (2, 4)]:
        x = b.up(b.leaky(x), channels, channels // 2, k, stride)
        channels //= 2
        blocks = None
        for kernel in (3, 7, 11):
            y = x
            for dilation in (1, 3, 5):
                y = b.op("Add", [y, b.conv(b.leaky(b.conv(b.leaky(y), channels, channels, kernel, dilation)),
                                            channels, channels, kernel)])
            blocks = y if blocks is None else b.op("Add", [blocks, y])
        b.weights.append(const(b.name("third"), np.array(1 / 3, dtype=np.float32)))
        x = b.op("Mul", [blocks, b.weights[-1].name])
    x = b.op("Tanh", [b.conv(b.leaky(x), channels, 1, 7)])
    b.nodes.append(helper.make_node("Identity", [x], ["output"]))
    graph = helper.make_graph(b.nodes, "vits_standin", contract_inputs(True),
                              [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 1, "t"])], b.weights)
    save(graph, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--size", choices=["tiny", "real"], default="tiny")
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    if args.size == "real":
        real(os.path.join(args.folder, "voice.onnx"))
        return
    tiny(os.path.join(args.folder, "voice.onnx"), True)
    tiny(os.path.join(args.folder, "voice_nosid.onnx"), False)
    ids, scales, sid = [1, 0, 5, 0, 6, 0, 2], [0.667, 0.5, 0.8], 2
    with_sid, without = tiny_reference(ids, scales, sid)
    with open(os.path.join(args.folder, "expected.json"), "w") as f:
        json.dump({"ids": ids, "scales": scales, "sid": sid, "voice": with_sid, "voice_nosid": without}, f)


if __name__ == "__main__":
    main()
