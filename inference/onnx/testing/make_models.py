"""Writes tiny random ONNX models and the numpy reference outputs the C++ tests compare with.

usage: make_models.py OUTPUT_FOLDER [--size tiny|real] [--full-encoder]

With --size real it writes parakeet/ (a transducer with the decoder and joiner sizes of Parakeet
TDT 0.6b v3 and a stand-in encoder) and speaker.onnx (a CAM++-sized speaker model) for the
benchmarks instead, without references. --full-encoder gives that transducer an encoder that
costs what Parakeet's does (24 conformer layers of width 1024 in 8-bit integers, about 600 MB).

Test files written (all float32 arrays as raw little-endian .f32, shapes and ids in expected.json):
  audio.f32                       2.3 s of test audio at 16 kHz, -1..1
  session.onnx                    inputs a (float [n]) and b (int64 [n]); outputs doubled = 2b (int64), sum = a + b
  matmul.onnx                     input x (float [n, 256]); output y = x times a fixed matrix
  tdt/, rnnt/                     encoder.int8.onnx, decoder.int8.onnx, joiner.int8.onnx, tokens.txt
  speaker_wespeaker.onnx, speaker_3dspeaker.onnx
  mismatched_encoder.onnx         the transducer encoder with a decoder state size that does not fit
  joiner_3_durations.onnx, joiner_7_durations.onnx   TDT joiners with durations the model does not have
  truncated.onnx, garbage.onnx, empty.onnx
"""

import argparse
import json
import os
import shutil
import sys
from typing import NamedTuple

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference as ref  # noqa: E402

OPSET = [helper.make_opsetid("", 17)]
rng = np.random.default_rng(20261212)


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def save(graph, path, metadata=None):
    model = helper.make_model(graph, opset_imports=OPSET, producer_name="vorlang-tests")
    model.ir_version = 8
    for key, value in (metadata or {}).items():
        entry = model.metadata_props.add()
        entry.key, entry.value = key, str(value)
    onnx.checker.check_model(model)
    onnx.save(model, path)


def write_f32(path, array):
    np.asarray(array, dtype="<f4").tofile(path)


def make_audio(seconds=2.3, rate=16000):
    t = np.arange(int(seconds * rate)) / rate
    envelope = 0.5 + 0.5 * np.sin(2 * np.pi * 1.7 * t)
    voice = sum(a * np.sin(2 * np.pi * f * t + p) for a, f, p in
                [(0.3, 180.0, 0.1), (0.2, 360.0, 0.7), (0.1, 1250.0, 2.0), (0.05, 3100.0, 1.1)])
    noise = 0.02 * rng.standard_normal(len(t))
    return (envelope * voice + noise).astype(np.float32)


# --- session test model ---------------------------------------------------------------------

def make_session_model(path):
    nodes = [
        helper.make_node("Mul", ["b", "two"], ["doubled"]),
        helper.make_node("Cast", ["b"], ["b_float"], to=TensorProto.FLOAT),
        helper.make_node("Add", ["a", "b_float"], ["sum"]),
    ]
    graph = helper.make_graph(
        nodes, "session_test",
        [helper.make_tensor_value_info("a", TensorProto.FLOAT, ["n"]),
         helper.make_tensor_value_info("b", TensorProto.INT64, ["n"])],
        [helper.make_tensor_value_info("doubled", TensorProto.INT64, ["n"]),
         helper.make_tensor_value_info("sum", TensorProto.FLOAT, ["n"])],
        [const("two", np.array(2, dtype=np.int64))])
    save(graph, path, {"purpose": "session test"})


def make_matmul_model(path, size=256):
    """x [n, size] times a fixed [size, size] matrix: work that the runtime splits between threads."""
    graph = helper.make_graph(
        [helper.make_node("MatMul", ["x", "w"], ["y"])], "matmul",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, ["n", size])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, ["n", size])],
        [const("w", np.random.default_rng(5).normal(0, 0.1, (size, size)).astype(np.float32))])
    save(graph, path)


# --- transducer -----------------------------------------------------------------------------

class TransducerSize(NamedTuple):
    tokens: list          # the last one is the blank
    feat: int             # feature bins
    dim: int              # encoder output
    hidden: int           # prediction network
    joint: int
    layers: int           # of the prediction network
    durations: int        # of a token-and-duration joiner
    subsampling: int      # encoder frames per feature frame
    int8_joiner: bool     # the joiner's output layer in 8-bit integers, as in the int8 exports
    blank_bias: float     # added to the blank's score
    one_frame_bias: float  # added to the score of moving on one frame

    @property
    def blank(self):
        return len(self.tokens) - 1


TINY = TransducerSize(
    tokens=["<unk>", "\u2581the", "\u2581a", "s", "ing", "\u2581cat", "\u2581dog", "ed", "\u2581run", "x",
            "\u2581\u00e9t\u00e9", "<|endoftext|>", "\u2581big", "er", "\u2581", "<blk>"],
    feat=128, dim=16, hidden=8, joint=16, layers=2, durations=5, subsampling=2, int8_joiner=False,
    blank_bias=2.0, one_frame_bias=1.0)
# The decoder and joiner of Parakeet TDT 0.6b v3 (8192 tokens and the blank); its encoder is a
# stand-in of negligible cost. Unbiased random weights emit more tokens a second than speech does.
PARAKEET = TransducerSize(
    tokens=["<unk>"] + ["\u2581t%d" % i for i in range(1, 8192)] + ["<blk>"],
    feat=128, dim=1024, hidden=640, joint=640, layers=2, durations=5, subsampling=8, int8_joiner=True,
    blank_bias=0.0, one_frame_bias=0.0)


def transducer_weights(z):
    w = {}
    w["enc_w"] = rng.integers(-127, 128, size=(z.feat, z.dim)).astype(np.int8)
    w["enc_scale"] = np.float32(0.002)
    w["enc_b"] = rng.normal(0, 0.3, z.dim).astype(np.float32)
    w["emb"] = rng.normal(0, 1.0, (len(z.tokens), z.hidden)).astype(np.float32)
    w["emb"][z.blank] = 0.0  # NeMo's blank is the padding entry of the embedding
    for l in range(z.layers):
        w[f"W{l}"] = rng.normal(0, 0.5, (1, 4 * z.hidden, z.hidden)).astype(np.float32)
        w[f"R{l}"] = rng.normal(0, 0.5, (1, 4 * z.hidden, z.hidden)).astype(np.float32)
        w[f"B{l}"] = rng.normal(0, 0.1, (1, 8 * z.hidden)).astype(np.float32)
    w["je"] = rng.normal(0, 0.6, (z.dim, z.joint)).astype(np.float32)
    w["jd"] = rng.normal(0, 1.5, (z.hidden, z.joint)).astype(np.float32)
    w["jb"] = rng.normal(0, 0.1, z.joint).astype(np.float32)
    w["jo"] = rng.normal(0, 0.15, (z.joint, len(z.tokens) + z.durations)).astype(np.float32)
    w["jo_b"] = np.zeros(len(z.tokens) + z.durations, dtype=np.float32)
    w["jo_b"][z.blank] = z.blank_bias
    w["jo_b"][len(z.tokens) + 1] = z.one_frame_bias
    return w


def make_encoder(path, w, z, pred_hidden=None):
    nodes = [
        helper.make_node("Transpose", ["audio_signal"], ["x"], perm=[0, 2, 1]),
        helper.make_node("DynamicQuantizeLinear", ["x"], ["xq", "x_scale", "x_zp"]),
        helper.make_node("MatMulInteger", ["xq", "enc_w", "x_zp"], ["y_int"]),
        helper.make_node("Cast", ["y_int"], ["y_float"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["x_scale", "enc_scale"], ["y_scale"]),
        helper.make_node("Mul", ["y_float", "y_scale"], ["y"]),
        helper.make_node("Add", ["y", "enc_b"], ["y_b"]),
        helper.make_node("Tanh", ["y_b"], ["h"]),
        # subsampling: every n-th frame
        helper.make_node("Slice", ["h", "zero", "big", "axis1", "step"], ["h2"]),
        helper.make_node("Transpose", ["h2"], ["outputs"], perm=[0, 2, 1]),
        # the valid output frames: ceil(length / n) - 1 (the last frame is padding)
        helper.make_node("Add", ["length", "step_less_one"], ["l1"]),
        helper.make_node("Div", ["l1", "step"], ["l2"]),
        helper.make_node("Sub", ["l2", "one"], ["encoded_lengths"]),
    ]
    inits = [const("enc_w", w["enc_w"]), const("enc_scale", w["enc_scale"]), const("enc_b", w["enc_b"]),
             const("zero", np.array([0], np.int64)), const("big", np.array([1 << 30], np.int64)),
             const("one", np.array([1], np.int64)), const("step", np.array([z.subsampling], np.int64)),
             const("step_less_one", np.array([z.subsampling - 1], np.int64)), const("axis1", np.array([1], np.int64))]
    graph = helper.make_graph(
        nodes, "encoder",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, [1, z.feat, "T"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, [1])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, z.dim, "T2"]),
         helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, [1])], inits)
    save(graph, path, {"vocab_size": z.blank, "pred_rnn_layers": z.layers, "pred_hidden": pred_hidden or z.hidden,
                       "normalize_type": "per_feature", "subsampling_factor": z.subsampling, "feat_dim": z.feat,
                       "model_type": "EncDecRNNTBPEModel"})


def make_decoder(path, w, z):
    nodes = [helper.make_node("Gather", ["emb", "targets"], ["x0"])]  # [1, 1, H]
    inits = [const("emb", w["emb"]), const("shape3", np.array([1, 1, z.hidden], np.int64))]
    h_names, c_names, x = [], [], "x0"
    for l in range(z.layers):
        inits += [const(f"W{l}", w[f"W{l}"]), const(f"R{l}", w[f"R{l}"]), const(f"B{l}", w[f"B{l}"]),
                  const(f"start{l}", np.array([l], np.int64)), const(f"end{l}", np.array([l + 1], np.int64))]
        nodes += [
            helper.make_node("Slice", ["states.1", f"start{l}", f"end{l}"], [f"h0_{l}"]),
            helper.make_node("Slice", ["onnx::Slice_3", f"start{l}", f"end{l}"], [f"c0_{l}"]),
            helper.make_node("LSTM", [x, f"W{l}", f"R{l}", f"B{l}", "", f"h0_{l}", f"c0_{l}"],
                             [f"y{l}", f"h{l}", f"c{l}"], hidden_size=z.hidden),
            helper.make_node("Reshape", [f"y{l}", "shape3"], [f"x{l + 1}"]),
        ]
        h_names.append(f"h{l}")
        c_names.append(f"c{l}")
        x = f"x{l + 1}"
    nodes += [
        helper.make_node("Transpose", [x], ["outputs"], perm=[0, 2, 1]),
        helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
        helper.make_node("Concat", h_names, ["states"], axis=0),
        helper.make_node("Concat", c_names, ["162"], axis=0),
    ]
    graph = helper.make_graph(
        nodes, "decoder",
        [helper.make_tensor_value_info("targets", TensorProto.INT32, [1, 1]),
         helper.make_tensor_value_info("target_length", TensorProto.INT32, [1]),
         helper.make_tensor_value_info("states.1", TensorProto.FLOAT, [z.layers, 1, z.hidden]),
         helper.make_tensor_value_info("onnx::Slice_3", TensorProto.FLOAT, [z.layers, 1, z.hidden])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, z.hidden, 1]),
         helper.make_tensor_value_info("prednet_lengths", TensorProto.INT32, [1]),
         helper.make_tensor_value_info("states", TensorProto.FLOAT, [z.layers, 1, z.hidden]),
         helper.make_tensor_value_info("162", TensorProto.FLOAT, [z.layers, 1, z.hidden])], inits)
    save(graph, path)


def make_joiner(path, w, z, outputs):
    extra = max(0, outputs - w["jo"].shape[1])  # scores past the trained ones are zeros
    jo = np.pad(w["jo"], ((0, 0), (0, extra)))[:, :outputs]
    jo_b = np.pad(w["jo_b"], (0, extra))[:outputs]
    if z.int8_joiner:
        jo_scale = np.float32(np.abs(jo).max() / 127.0)
        output_layer = [
            helper.make_node("DynamicQuantizeLinear", ["s"], ["sq", "s_scale", "s_zp"]),
            helper.make_node("MatMulInteger", ["sq", "jo", "s_zp"], ["o_int"]),
            helper.make_node("Cast", ["o_int"], ["o_float"], to=TensorProto.FLOAT),
            helper.make_node("Mul", ["s_scale", "jo_scale"], ["o_scale"]),
            helper.make_node("Mul", ["o_float", "o_scale"], ["o0"]),
        ]
        output_weights = [const("jo", np.clip(np.rint(jo / jo_scale), -127, 127).astype(np.int8)),
                          const("jo_scale", jo_scale)]
    else:
        output_layer = [helper.make_node("MatMul", ["s", "jo"], ["o0"])]
        output_weights = [const("jo", jo)]
    nodes = [
        helper.make_node("Transpose", ["encoder_outputs"], ["e"], perm=[0, 2, 1]),
        helper.make_node("Transpose", ["decoder_outputs"], ["d"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["e", "je"], ["ep"]),
        helper.make_node("MatMul", ["d", "jd"], ["dp"]),
        helper.make_node("Add", ["ep", "dp"], ["s0"]),
        helper.make_node("Add", ["s0", "jb"], ["s1"]),
        helper.make_node("Relu", ["s1"], ["s"]),
        *output_layer,
        helper.make_node("Add", ["o0", "jo_b"], ["o1"]),
        helper.make_node("Reshape", ["o1", "shape4"], ["outputs"]),
    ]
    inits = [const("je", w["je"]), const("jd", w["jd"]), const("jb", w["jb"]),
             *output_weights, const("jo_b", jo_b),
             const("shape4", np.array([1, 1, 1, outputs], np.int64))]
    graph = helper.make_graph(
        nodes, "joiner",
        [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, z.dim, 1]),
         helper.make_tensor_value_info("decoder_outputs", TensorProto.FLOAT, [1, z.hidden, 1])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 1, 1, outputs])], inits)
    save(graph, path)


def reference_transducer(audio, w, z, tdt):
    feats = ref.nemo_features(audio, n_mels=z.feat, normalize="per_feature").astype(np.float32)  # [T, F]
    q, scale, zp = ref.dynamic_quantize_linear(feats)
    y = ((q - zp) @ w["enc_w"].astype(np.int32)).astype(np.float32) * np.float32(scale * w["enc_scale"])
    h = np.tanh(y.astype(np.float64) + w["enc_b"])
    encoded = h[0::z.subsampling]
    valid = (len(feats) + z.subsampling - 1) // z.subsampling - 1
    encoded = encoded[:valid]

    def predictor(token, state):
        hs, cs = state if state is not None else ([np.zeros(z.hidden)] * z.layers, [np.zeros(z.hidden)] * z.layers)
        x = w["emb"][token].astype(np.float64)
        new_h, new_c = [], []
        for l in range(z.layers):
            hl, cl = ref.lstm_step(x, hs[l], cs[l], w[f"W{l}"][0], w[f"R{l}"][0], w[f"B{l}"][0])
            new_h.append(hl)
            new_c.append(cl)
            x = hl
        return x, (new_h, new_c)

    outputs = len(z.tokens) + (z.durations if tdt else 0)

    def joiner(frame, out):
        s = np.maximum(frame @ w["je"] + out @ w["jd"] + w["jb"], 0.0)
        return s @ w["jo"][:, :outputs] + w["jo_b"][:outputs]

    # at most 5 tokens per frame with durations, 10 without
    tokens, frames = ref.greedy_decode(encoded, predictor, joiner, z.blank, len(z.tokens), max_symbols=5 if tdt else 10)
    return feats, tokens, frames


def write_transducer(folder, w, z, tdt):
    """The four files of a transducer model folder."""
    os.makedirs(folder, exist_ok=True)
    make_encoder(os.path.join(folder, "encoder.int8.onnx"), w, z)
    make_decoder(os.path.join(folder, "decoder.int8.onnx"), w, z)
    make_joiner(os.path.join(folder, "joiner.int8.onnx"), w, z, len(z.tokens) + (z.durations if tdt else 0))
    with open(os.path.join(folder, "tokens.txt"), "w", encoding="utf-8") as f:
        for i, token in enumerate(z.tokens):
            f.write(f"{token} {i}\n")


def make_transducers(out, audio, expected):
    z = TINY
    w = transducer_weights(z)
    for name, tdt in [("tdt", True), ("rnnt", False)]:
        write_transducer(os.path.join(out, name), w, z, tdt)
        if tdt:  # an encoder whose metadata does not fit the decoder's state
            make_encoder(os.path.join(out, "mismatched_encoder.onnx"), w, z, pred_hidden=z.hidden + 1)
            # joiners with a number of durations that is not the model's
            for durations in (3, 7):
                make_joiner(os.path.join(out, f"joiner_{durations}_durations.onnx"), w, z, len(z.tokens) + durations)
        feats, tokens, frames = reference_transducer(audio, w, z, tdt)
        expected[name] = {"tokens": tokens, "frames": frames,
                          "text": ref.sentencepiece_text([z.tokens[t] for t in tokens])}
    write_f32(os.path.join(out, "parakeet_features.f32"), feats)
    expected["parakeet_features"] = list(feats.shape)


# --- NeMo features in other settings --------------------------------------------------------

def make_feature_references(out, audio, expected):
    cases = {"nemo_80_all": (80, "all_features"), "nemo_64_none": (64, "NA")}
    for name, (bins, normalize) in cases.items():
        feats = ref.nemo_features(audio, n_mels=bins, normalize=normalize)
        write_f32(os.path.join(out, name + ".f32"), feats)
        expected[name] = list(feats.shape)
    for name, snip in [("fbank_snip", True), ("fbank", False)]:
        feats = ref.kaldi_fbank(audio * 32768.0, snip_edges=snip)
        write_f32(os.path.join(out, name + ".f32"), feats)
        expected[name] = list(feats.shape)


# --- speaker embeddings ---------------------------------------------------------------------

SPEAKER_HIDDEN, SPEAKER_DIM = 32, 24


def make_speakers(out, audio, expected):
    w1 = rng.normal(0, 0.2, (80, SPEAKER_HIDDEN)).astype(np.float32)
    b1 = rng.normal(0, 0.1, SPEAKER_HIDDEN).astype(np.float32)
    w2 = rng.normal(0, 0.5, (SPEAKER_HIDDEN, SPEAKER_DIM)).astype(np.float32)
    b2 = rng.normal(0, 0.1, SPEAKER_DIM).astype(np.float32)
    variants = {
        # wespeaker: 16-bit sample values, no feature normalisation
        "speaker_wespeaker": ("feats", "embs", {"framework": "wespeaker", "normalize_samples": 0}),
        # 3D-Speaker: samples in -1..1, the mean of each bin removed
        "speaker_3dspeaker": ("x", "embedding", {"framework": "3d-speaker", "normalize_samples": 1,
                                                 "feature_normalize_type": "global-mean"}),
    }
    for name, (input_name, output_name, meta) in variants.items():
        nodes = [
            helper.make_node("MatMul", [input_name, "w1"], ["a"]),
            helper.make_node("Add", ["a", "b1"], ["ab"]),
            helper.make_node("Relu", ["ab"], ["r"]),
            helper.make_node("ReduceMean", ["r"], ["pooled"], axes=[1], keepdims=0),
            helper.make_node("MatMul", ["pooled", "w2"], ["e"]),
            helper.make_node("Add", ["e", "b2"], [output_name]),
        ]
        graph = helper.make_graph(
            nodes, name, [helper.make_tensor_value_info(input_name, TensorProto.FLOAT, [1, "T", 80])],
            [helper.make_tensor_value_info(output_name, TensorProto.FLOAT, [1, SPEAKER_DIM])],
            [const("w1", w1), const("b1", b1), const("w2", w2), const("b2", b2)])
        metadata = {"sample_rate": 16000, "output_dim": SPEAKER_DIM, "language": "English",
                    "comment": "test model", **meta}
        save(graph, os.path.join(out, name + ".onnx"), metadata)
        scale = 32768.0 if meta["normalize_samples"] == 0 else 1.0
        feats = ref.kaldi_fbank(audio.astype(np.float64) * scale)
        if meta.get("feature_normalize_type") == "global-mean":
            feats = feats - feats.mean(axis=0)
        emb = np.maximum(feats @ w1 + b1, 0).mean(axis=0) @ w2 + b2
        write_f32(os.path.join(out, name + "_features.f32"), feats)
        expected[name] = {"features": list(feats.shape), "embedding": [float(v) for v in emb]}


class CamPlusLike:
    """A speaker-embedding network of real size with random weights, shaped like 3D-Speaker's CAM++
    (about 7 M parameters): a 2-D convolutional front end over the 80 filter banks, a densely
    connected time-delay network with context masks, statistics pooling and a 512-value embedding."""

    def __init__(self, seed=7):
        self.rng = np.random.default_rng(seed)
        self.nodes, self.inits, self.counter = [], [], 0

    def name(self, prefix):
        self.counter += 1
        return f"{prefix}{self.counter}"

    def node(self, op, inputs, prefix, **attrs):
        out = self.name(prefix)
        self.nodes.append(helper.make_node(op, inputs, [out], **attrs))
        return out

    def tensor(self, array, prefix):
        n = self.name(prefix)
        self.inits.append(numpy_helper.from_array(np.asarray(array), n))
        return n

    def conv(self, x, cin, cout, kernel, stride=1, dilation=1, dims=1, relu=True):
        k = (kernel,) * dims if isinstance(kernel, int) else kernel
        st = (stride,) * dims if isinstance(stride, int) else stride
        fan_in = cin * int(np.prod(k))
        w = self.tensor(self.rng.normal(0, np.sqrt(2.0 / fan_in), (cout, cin) + k).astype(np.float32), "w")
        b = self.tensor(np.zeros(cout, np.float32), "b")
        out = self.node("Conv", [x, w, b], "conv", kernel_shape=list(k), strides=list(st),
                        pads=[(kk - 1) // 2 * dilation for kk in k] * 2, dilations=[dilation] * dims)
        return self.node("Relu", [out], "relu") if relu else out

    def res_block(self, x, channels, stride):
        """A 2-D basic residual block; the stride applies to the frequency axis."""
        y = self.conv(x, channels, channels, 3, stride=(stride, 1), dims=2)
        y = self.conv(y, channels, channels, 3, dims=2, relu=False)
        shortcut = self.conv(x, channels, channels, 1, stride=(stride, 1), dims=2, relu=False) if stride != 1 else x
        return self.node("Relu", [self.node("Add", [y, shortcut], "add")], "relu")

    def cam_layer(self, x, cin, growth, dilation):
        """A bottleneck, then a context-masked dilated convolution."""
        bottleneck = self.conv(x, cin, 128, 1)
        local = self.conv(bottleneck, 128, growth, 3, dilation=dilation, relu=False)
        context = self.node("ReduceMean", [bottleneck], "mean", axes=[2], keepdims=1)
        gate = self.conv(self.conv(context, 128, 64, 1), 64, growth, 1, relu=False)
        return self.node("Mul", [local, self.node("Sigmoid", [gate], "mask")], "masked")

    def write(self, path):
        # feats [1, T, 80] -> [1, 1, 80, T]
        x = self.node("Unsqueeze", [self.node("Transpose", ["x"], "xt", perm=[0, 2, 1]),
                                    self.tensor(np.array([1], np.int64), "axis")], "x4")
        h = self.conv(x, 1, 32, 3, dims=2)
        for stride in (2, 1, 2, 1):
            h = self.res_block(h, 32, stride)
        h = self.conv(h, 32, 32, 3, stride=(2, 1), dims=2)  # [1, 32, 10, T]
        h = self.node("Reshape", [h, self.tensor(np.array([1, 320, -1], np.int64), "shape")], "flat")
        h = self.conv(h, 320, 128, 5, stride=2)  # [1, 128, T/2]
        channels = 128
        for layers, dilation in ((12, 1), (24, 2), (16, 2)):
            for _ in range(layers):
                h = self.node("Concat", [h, self.cam_layer(h, channels, 32, dilation)], "cat", axis=1)
                channels += 32
            h = self.conv(h, channels, channels // 2, 1)  # transition: half the channels
            channels //= 2
        # statistics pooling: mean and standard deviation over time
        mean = self.node("ReduceMean", [h], "mean", axes=[2], keepdims=0)
        mean_square = self.node("ReduceMean", [self.node("Mul", [h, h], "square")], "mean", axes=[2], keepdims=0)
        variance = self.node("Relu", [self.node("Sub", [mean_square, self.node("Mul", [mean, mean], "square")], "var")],
                             "var")
        stats = self.node("Concat", [mean, self.node("Sqrt", [variance], "std")], "stats", axis=1)
        w = self.tensor(self.rng.normal(0, np.sqrt(1.0 / channels), (2 * channels, 512)).astype(np.float32), "w")
        self.nodes.append(helper.make_node("Add", [self.node("MatMul", [stats, w], "emb"),
                                                   self.tensor(np.zeros(512, np.float32), "b")], ["embedding"]))
        graph = helper.make_graph(self.nodes, "campplus_like",
                                  [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, "T", 80])],
                                  [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, [1, 512])],
                                  self.inits)
        save(graph, path, {"framework": "3d-speaker", "sample_rate": 16000, "output_dim": 512,
                           "normalize_samples": 1, "feature_normalize_type": "global-mean", "language": "English"})


def make_bad_files(out):
    with open(os.path.join(out, "speaker_3dspeaker.onnx"), "rb") as f:
        data = f.read()
    with open(os.path.join(out, "truncated.onnx"), "wb") as f:
        f.write(data[:len(data) * 6 // 10])
    with open(os.path.join(out, "garbage.onnx"), "wb") as f:
        f.write(b"this is not a model\n" * 20)
    open(os.path.join(out, "empty.onnx"), "wb").close()


class ConformerLike:
    """An encoder with the cost of Parakeet TDT 0.6b v3's FastConformer, random weights: 8-fold
    subsampling of the features (one strided convolution), then 24 layers of width 1024, each two
    half-step feed-forward blocks (4096 wide), 8-head self-attention with a position projection, and
    a convolution module (pointwise, GLU, depthwise of 9, pointwise). Every matrix product is in
    8-bit integers with activations quantised on the fly, as in the int8 exports; the inputs,
    outputs and metadata are the stand-in encoder's."""

    def __init__(self, z, layers=24, ff=4096, heads=8, kernel=9, seed=11):
        self.z, self.layers, self.ff, self.heads, self.kernel = z, layers, ff, heads, kernel
        self.rng = np.random.default_rng(seed)
        self.nodes, self.inits, self.counter = [], [], 0

    def name(self, prefix):
        self.counter += 1
        return f"{prefix}{self.counter}"

    def node(self, op, inputs, prefix, outputs=1, **attrs):
        outs = [self.name(prefix) for _ in range(outputs)]
        self.nodes.append(helper.make_node(op, inputs, outs, **attrs))
        return outs[0] if outputs == 1 else outs

    def tensor(self, array, prefix):
        n = self.name(prefix)
        self.inits.append(numpy_helper.from_array(np.asarray(array), n))
        return n

    def linear(self, x, cin, cout):
        """x [n, cin] times an 8-bit [cin, cout] matrix, plus a bias; unit-sized outputs for unit inputs."""
        w = self.tensor(self.rng.integers(-127, 128, size=(cin, cout), dtype=np.int8), "w")
        scale = self.tensor(np.float32(1.0 / (73.0 * np.sqrt(cin))), "ws")
        xq, xs, xz = self.node("DynamicQuantizeLinear", [x], "q", outputs=3)
        y = self.node("Cast", [self.node("MatMulInteger", [xq, w, xz], "mmi")], "f", to=TensorProto.FLOAT)
        y = self.node("Mul", [y, self.node("Mul", [xs, scale], "s")], "deq")
        return self.node("Add", [y, self.tensor(np.zeros(cout, np.float32), "b")], "lin")

    def norm(self, x, width):
        return self.node("LayerNormalization", [x, self.tensor(np.ones(width, np.float32), "g"),
                                                self.tensor(np.zeros(width, np.float32), "b")], "ln", axis=-1)

    def swish(self, x):
        return self.node("Mul", [x, self.node("Sigmoid", [x], "sig")], "swish")

    def residual(self, x, y, weight=1.0):
        if weight != 1.0:
            y = self.node("Mul", [y, self.tensor(np.float32(weight), "half")], "scaled")
        return self.node("Add", [x, y], "res")

    def feed_forward(self, x, d):
        return self.linear(self.swish(self.linear(self.norm(x, d), d, self.ff)), self.ff, d)

    def attention(self, x, d):
        h = self.norm(x, d)
        per_head = self.tensor(np.array([-1, self.heads, d // self.heads], np.int64), "shape")
        heads = [self.node("Transpose", [self.node("Reshape", [self.linear(h, d, d), per_head], "r")], "t",
                           perm=[1, 0, 2]) for _ in range(3)]
        q, k, v = heads
        # The position projection of relative attention: one more product of the same size.
        p = self.node("Transpose", [self.node("Reshape", [self.linear(h, d, d), per_head], "r")], "t", perm=[1, 2, 0])
        scores = self.node("Add", [self.node("MatMul", [q, self.node("Transpose", [k], "kt", perm=[0, 2, 1])], "qk"),
                                   self.node("MatMul", [q, p], "qp")], "scores")
        scores = self.node("Mul", [scores, self.tensor(np.float32(1.0 / np.sqrt(d // self.heads)), "c")], "scaled")
        mixed = self.node("MatMul", [self.node("Softmax", [scores], "attn", axis=-1), v], "mix")
        merged = self.node("Reshape", [self.node("Transpose", [mixed], "t", perm=[1, 0, 2]),
                                       self.tensor(np.array([-1, d], np.int64), "shape")], "merged")
        return self.linear(merged, d, d)

    def convolution(self, x, d):
        a, b = self.node("Split", [self.linear(self.norm(x, d), d, 2 * d)], "glu", outputs=2, axis=-1)
        g = self.node("Mul", [a, self.node("Sigmoid", [b], "sig")], "gated")
        chw = self.node("Unsqueeze", [self.node("Transpose", [g], "t", perm=[1, 0]),
                                      self.tensor(np.array([0], np.int64), "axis")], "u")
        w = self.tensor(self.rng.normal(0, 1.0 / np.sqrt(self.kernel), (d, 1, self.kernel)).astype(np.float32), "dw")
        c = self.node("Conv", [chw, w, self.tensor(np.zeros(d, np.float32), "b")], "dwconv",
                      kernel_shape=[self.kernel], pads=[self.kernel // 2] * 2, group=d)
        back = self.node("Transpose", [self.node("Squeeze", [c, self.tensor(np.array([0], np.int64), "axis")], "s")],
                         "t", perm=[1, 0])
        return self.linear(self.swish(back), d, d)

    def write(self, path):
        z, d = self.z, self.z.dim
        n = z.subsampling
        # features [1, F, T]: padded to whole steps, one convolution of n frames with stride n
        padded = self.node("Pad", ["audio_signal", self.tensor(np.array([0, 0, 0, 0, 0, n - 1], np.int64), "pads")],
                           "pad")
        w = self.tensor(self.rng.normal(0, 1.0 / np.sqrt(z.feat * n), (d, z.feat, n)).astype(np.float32), "sub")
        sub = self.node("Conv", [padded, w, self.tensor(np.zeros(d, np.float32), "b")], "subsample",
                        kernel_shape=[n], strides=[n])
        x = self.node("Transpose", [self.node("Squeeze", [sub, self.tensor(np.array([0], np.int64), "axis")], "s")],
                      "t", perm=[1, 0])  # [T', d]
        for _ in range(self.layers):
            x = self.residual(x, self.feed_forward(x, d), 0.5)
            x = self.residual(x, self.attention(x, d))
            x = self.residual(x, self.convolution(x, d))
            x = self.residual(x, self.feed_forward(x, d), 0.5)
            x = self.norm(x, d)
        out = self.node("Transpose", [x], "t", perm=[1, 0])
        self.nodes.append(helper.make_node("Unsqueeze", [out, self.tensor(np.array([0], np.int64), "axis")],
                                           ["outputs"]))
        # the valid output frames, as the stand-in counts them
        self.nodes += [helper.make_node("Add", ["length", self.tensor(np.array([n - 1], np.int64), "c")], ["l1"]),
                       helper.make_node("Div", ["l1", self.tensor(np.array([n], np.int64), "c")], ["l2"]),
                       helper.make_node("Sub", ["l2", self.tensor(np.array([1], np.int64), "c")],
                                        ["encoded_lengths"])]
        graph = helper.make_graph(
            self.nodes, "encoder",
            [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, [1, z.feat, "T"]),
             helper.make_tensor_value_info("length", TensorProto.INT64, [1])],
            [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, d, "T2"]),
             helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, [1])], self.inits)
        save(graph, path, {"vocab_size": z.blank, "pred_rnn_layers": z.layers, "pred_hidden": z.hidden,
                           "normalize_type": "per_feature", "subsampling_factor": n, "feat_dim": z.feat,
                           "model_type": "EncDecRNNTBPEModel"})


def make_real_size(out, full_encoder=False):
    """Models of real size for the benchmarks (random weights cost what trained ones do), without
    references: the transducer with Parakeet's decoder and joiner, and the CAM++-sized speaker model."""
    os.makedirs(out, exist_ok=True)
    folder = os.path.join(out, "parakeet")
    write_transducer(folder, transducer_weights(PARAKEET), PARAKEET, tdt=True)
    if full_encoder:
        ConformerLike(PARAKEET).write(os.path.join(folder, "encoder.int8.onnx"))
    CamPlusLike().write(os.path.join(out, "speaker.onnx"))


def make_test_models(out):
    os.makedirs(out, exist_ok=True)
    audio = make_audio()
    write_f32(os.path.join(out, "audio.f32"), audio)
    expected = {"audio_samples": len(audio)}
    make_session_model(os.path.join(out, "session.onnx"))
    make_matmul_model(os.path.join(out, "matmul.onnx"))
    make_transducers(out, audio, expected)
    make_feature_references(out, audio, expected)
    make_speakers(out, audio, expected)
    make_bad_files(out)
    with open(os.path.join(out, "expected.json"), "w", encoding="utf-8") as f:
        json.dump(expected, f, indent=1)


def main():
    parser = argparse.ArgumentParser(description="Writes the ONNX test models, or models of real size.")
    parser.add_argument("out", help="the output folder")
    parser.add_argument("--size", choices=["tiny", "real"], default="tiny",
                        help="tiny: the test models and their references (default); real: benchmark sizes")
    parser.add_argument("--full-encoder", action="store_true",
                        help="with --size real: an encoder that costs what Parakeet's does, not a stand-in")
    args = parser.parse_args()
    if args.size == "real":
        make_real_size(args.out, args.full_encoder)
    else:
        make_test_models(args.out)


if __name__ == "__main__":
    main()
