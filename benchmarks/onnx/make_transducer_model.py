"""Writes a transducer with the decoder and joiner sizes of Parakeet TDT 0.6b v3 (8192 tokens plus
the blank, 5 durations, a 2-layer LSTM prediction network of 640, a joint of 640 over 1024-value
encoder frames) and random weights, with a stand-in encoder of negligible cost (every 8th feature
frame projected to 1024 values). The joiner's output layer is int8, as in the int8 export.

usage: make_transducer_model.py OUTPUT_FOLDER
"""

import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

VOCAB, DURATIONS, HIDDEN, LAYERS, JOINT, DIM, FEAT = 8193, 5, 640, 2, 640, 1024, 128
rng = np.random.default_rng(11)


def arr(name, a):
    return numpy_helper.from_array(np.asarray(a), name)


def save(graph, path, metadata=None):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    for k, v in (metadata or {}).items():
        e = model.metadata_props.add()
        e.key, e.value = k, str(v)
    onnx.save(model, path)


def encoder(path):
    nodes = [
        helper.make_node("Transpose", ["audio_signal"], ["x"], perm=[0, 2, 1]),
        helper.make_node("Slice", ["x", "zero", "big", "one", "eight"], ["x8"]),
        helper.make_node("MatMul", ["x8", "w"], ["y"]),
        helper.make_node("Tanh", ["y"], ["h"]),
        helper.make_node("Transpose", ["h"], ["outputs"], perm=[0, 2, 1]),
        helper.make_node("Add", ["length", "seven"], ["l7"]),
        helper.make_node("Div", ["l7", "eight"], ["encoded_lengths"]),
    ]
    inits = [arr("w", rng.normal(0, 0.3, (FEAT, DIM)).astype(np.float32)), arr("zero", np.array([0], np.int64)),
             arr("big", np.array([1 << 30], np.int64)), arr("one", np.array([1], np.int64)),
             arr("seven", np.array([7], np.int64)), arr("eight", np.array([8], np.int64))]
    graph = helper.make_graph(nodes, "encoder",
                              [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, [1, FEAT, "T"]),
                               helper.make_tensor_value_info("length", TensorProto.INT64, [1])],
                              [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, DIM, "T8"]),
                               helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, [1])], inits)
    save(graph, path, {"vocab_size": VOCAB - 1, "pred_rnn_layers": LAYERS, "pred_hidden": HIDDEN,
                       "normalize_type": "per_feature", "subsampling_factor": 8, "feat_dim": FEAT})


def decoder(path):
    nodes = [helper.make_node("Gather", ["emb", "targets"], ["x0"])]
    inits = [arr("emb", rng.normal(0, 0.1, (VOCAB, HIDDEN)).astype(np.float32)),
             arr("shape3", np.array([1, 1, HIDDEN], np.int64))]
    hs, cs, x = [], [], "x0"
    for l in range(LAYERS):
        inits += [arr(f"W{l}", rng.normal(0, 0.05, (1, 4 * HIDDEN, HIDDEN)).astype(np.float32)),
                  arr(f"R{l}", rng.normal(0, 0.05, (1, 4 * HIDDEN, HIDDEN)).astype(np.float32)),
                  arr(f"B{l}", np.zeros((1, 8 * HIDDEN), np.float32)),
                  arr(f"s{l}", np.array([l], np.int64)), arr(f"e{l}", np.array([l + 1], np.int64))]
        nodes += [helper.make_node("Slice", ["states.1", f"s{l}", f"e{l}"], [f"h0{l}"]),
                  helper.make_node("Slice", ["onnx::Slice_3", f"s{l}", f"e{l}"], [f"c0{l}"]),
                  helper.make_node("LSTM", [x, f"W{l}", f"R{l}", f"B{l}", "", f"h0{l}", f"c0{l}"],
                                   [f"y{l}", f"h{l}", f"c{l}"], hidden_size=HIDDEN),
                  helper.make_node("Reshape", [f"y{l}", "shape3"], [f"x{l + 1}"])]
        hs.append(f"h{l}")
        cs.append(f"c{l}")
        x = f"x{l + 1}"
    nodes += [helper.make_node("Transpose", [x], ["outputs"], perm=[0, 2, 1]),
              helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
              helper.make_node("Concat", hs, ["states"], axis=0),
              helper.make_node("Concat", cs, ["162"], axis=0)]
    graph = helper.make_graph(
        nodes, "decoder",
        [helper.make_tensor_value_info("targets", TensorProto.INT32, [1, 1]),
         helper.make_tensor_value_info("target_length", TensorProto.INT32, [1]),
         helper.make_tensor_value_info("states.1", TensorProto.FLOAT, [LAYERS, 1, HIDDEN]),
         helper.make_tensor_value_info("onnx::Slice_3", TensorProto.FLOAT, [LAYERS, 1, HIDDEN])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, HIDDEN, 1]),
         helper.make_tensor_value_info("prednet_lengths", TensorProto.INT32, [1]),
         helper.make_tensor_value_info("states", TensorProto.FLOAT, [LAYERS, 1, HIDDEN]),
         helper.make_tensor_value_info("162", TensorProto.FLOAT, [LAYERS, 1, HIDDEN])], inits)
    save(graph, path)


def joiner(path):
    out = VOCAB + DURATIONS
    nodes = [
        helper.make_node("Transpose", ["encoder_outputs"], ["e"], perm=[0, 2, 1]),
        helper.make_node("Transpose", ["decoder_outputs"], ["d"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["e", "je"], ["ep"]),
        helper.make_node("MatMul", ["d", "jd"], ["dp"]),
        helper.make_node("Add", ["ep", "dp"], ["s0"]),
        helper.make_node("Relu", ["s0"], ["s"]),
        helper.make_node("DynamicQuantizeLinear", ["s"], ["sq", "s_scale", "s_zp"]),
        helper.make_node("MatMulInteger", ["sq", "jo", "s_zp"], ["o_int"]),
        helper.make_node("Cast", ["o_int"], ["o_float"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["s_scale", "jo_scale"], ["o_scale"]),
        helper.make_node("Mul", ["o_float", "o_scale"], ["o"]),
        helper.make_node("Reshape", ["o", "shape4"], ["outputs"]),
    ]
    inits = [arr("je", rng.normal(0, 0.03, (DIM, JOINT)).astype(np.float32)),
             arr("jd", rng.normal(0, 0.04, (HIDDEN, JOINT)).astype(np.float32)),
             arr("jo", rng.integers(-127, 128, (JOINT, out)).astype(np.int8)),
             arr("jo_scale", np.float32(0.001)), arr("shape4", np.array([1, 1, 1, out], np.int64))]
    graph = helper.make_graph(
        nodes, "joiner",
        [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, DIM, 1]),
         helper.make_tensor_value_info("decoder_outputs", TensorProto.FLOAT, [1, HIDDEN, 1])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 1, 1, out])], inits)
    save(graph, path)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    encoder(os.path.join(out, "encoder.int8.onnx"))
    decoder(os.path.join(out, "decoder.int8.onnx"))
    joiner(os.path.join(out, "joiner.int8.onnx"))
    with open(os.path.join(out, "tokens.txt"), "w", encoding="utf-8") as f:
        f.write("<unk> 0\n")
        for i in range(1, VOCAB - 1):
            f.write(f"\u2581t{i} {i}\n")
        f.write(f"<blk> {VOCAB - 1}\n")


if __name__ == "__main__":
    main()
