"""Writes tiny random ONNX models and the numpy reference outputs the C++ tests compare with.

usage: make_models.py OUTPUT_FOLDER

Files written (all float32 arrays as raw little-endian .f32, shapes and ids in expected.json):
  audio.f32                       2.3 s of test audio at 16 kHz, -1..1
  session.onnx                    inputs a (float [n]) and b (int64 [n]); outputs doubled = 2b (int64), sum = a + b
  matmul.onnx                     input x (float [n, 256]); output y = x times a fixed matrix
  tdt/, rnnt/                     encoder.int8.onnx, decoder.int8.onnx, joiner.int8.onnx, tokens.txt
  speaker_wespeaker.onnx, speaker_3dspeaker.onnx
  mismatched_encoder.onnx         the transducer encoder with a decoder state size that does not fit
  joiner_3_durations.onnx, joiner_7_durations.onnx   TDT joiners with durations the model does not have
  truncated.onnx, garbage.onnx, empty.onnx
"""

import json
import os
import shutil
import sys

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

TOKENS = ["<unk>", "\u2581the", "\u2581a", "s", "ing", "\u2581cat", "\u2581dog", "ed", "\u2581run", "x",
          "\u2581\u00e9t\u00e9", "<|endoftext|>", "\u2581big", "er", "\u2581", "<blk>"]
FEAT, DIM, HIDDEN, JOINT, LAYERS, DURATIONS = 128, 16, 8, 16, 2, 5
BLANK = len(TOKENS) - 1


def transducer_weights():
    w = {}
    w["enc_w"] = rng.integers(-127, 128, size=(FEAT, DIM)).astype(np.int8)
    w["enc_scale"] = np.float32(0.002)
    w["enc_b"] = rng.normal(0, 0.3, DIM).astype(np.float32)
    w["emb"] = rng.normal(0, 1.0, (len(TOKENS), HIDDEN)).astype(np.float32)
    w["emb"][BLANK] = 0.0  # NeMo's blank is the padding entry of the embedding
    for l in range(LAYERS):
        w[f"W{l}"] = rng.normal(0, 0.5, (1, 4 * HIDDEN, HIDDEN)).astype(np.float32)
        w[f"R{l}"] = rng.normal(0, 0.5, (1, 4 * HIDDEN, HIDDEN)).astype(np.float32)
        w[f"B{l}"] = rng.normal(0, 0.1, (1, 8 * HIDDEN)).astype(np.float32)
    w["je"] = rng.normal(0, 0.6, (DIM, JOINT)).astype(np.float32)
    w["jd"] = rng.normal(0, 1.5, (HIDDEN, JOINT)).astype(np.float32)
    w["jb"] = rng.normal(0, 0.1, JOINT).astype(np.float32)
    w["jo"] = rng.normal(0, 0.15, (JOINT, len(TOKENS) + DURATIONS)).astype(np.float32)
    w["jo_b"] = np.zeros(len(TOKENS) + DURATIONS, dtype=np.float32)
    w["jo_b"][BLANK] = 2.0
    w["jo_b"][len(TOKENS) + 1] = 1.0  # most often one frame on
    return w


def make_encoder(path, w, pred_hidden=HIDDEN):
    nodes = [
        helper.make_node("Transpose", ["audio_signal"], ["x"], perm=[0, 2, 1]),
        helper.make_node("DynamicQuantizeLinear", ["x"], ["xq", "x_scale", "x_zp"]),
        helper.make_node("MatMulInteger", ["xq", "enc_w", "x_zp"], ["y_int"]),
        helper.make_node("Cast", ["y_int"], ["y_float"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["x_scale", "enc_scale"], ["y_scale"]),
        helper.make_node("Mul", ["y_float", "y_scale"], ["y"]),
        helper.make_node("Add", ["y", "enc_b"], ["y_b"]),
        helper.make_node("Tanh", ["y_b"], ["h"]),
        # subsampling by 2: every second frame
        helper.make_node("Slice", ["h", "zero", "big", "axis1", "two"], ["h2"]),
        helper.make_node("Transpose", ["h2"], ["outputs"], perm=[0, 2, 1]),
        # the valid output frames: ceil(length / 2) - 1 (the last frame is padding)
        helper.make_node("Add", ["length", "one"], ["l1"]),
        helper.make_node("Div", ["l1", "two"], ["l2"]),
        helper.make_node("Sub", ["l2", "one"], ["encoded_lengths"]),
    ]
    inits = [const("enc_w", w["enc_w"]), const("enc_scale", w["enc_scale"]), const("enc_b", w["enc_b"]),
             const("zero", np.array([0], np.int64)), const("big", np.array([1 << 30], np.int64)),
             const("one", np.array([1], np.int64)), const("two", np.array([2], np.int64)), const("axis1", np.array([1], np.int64))]
    graph = helper.make_graph(
        nodes, "encoder",
        [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, [1, FEAT, "T"]),
         helper.make_tensor_value_info("length", TensorProto.INT64, [1])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, DIM, "T2"]),
         helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, [1])], inits)
    save(graph, path, {"vocab_size": BLANK, "pred_rnn_layers": LAYERS, "pred_hidden": pred_hidden,
                       "normalize_type": "per_feature", "subsampling_factor": 2, "feat_dim": FEAT,
                       "model_type": "EncDecRNNTBPEModel"})


def make_decoder(path, w):
    nodes = [helper.make_node("Gather", ["emb", "targets"], ["x0"])]  # [1, 1, H]
    inits = [const("emb", w["emb"]), const("shape3", np.array([1, 1, HIDDEN], np.int64))]
    h_names, c_names, x = [], [], "x0"
    for l in range(LAYERS):
        inits += [const(f"W{l}", w[f"W{l}"]), const(f"R{l}", w[f"R{l}"]), const(f"B{l}", w[f"B{l}"]),
                  const(f"start{l}", np.array([l], np.int64)), const(f"end{l}", np.array([l + 1], np.int64))]
        nodes += [
            helper.make_node("Slice", ["states.1", f"start{l}", f"end{l}"], [f"h0_{l}"]),
            helper.make_node("Slice", ["onnx::Slice_3", f"start{l}", f"end{l}"], [f"c0_{l}"]),
            helper.make_node("LSTM", [x, f"W{l}", f"R{l}", f"B{l}", "", f"h0_{l}", f"c0_{l}"],
                             [f"y{l}", f"h{l}", f"c{l}"], hidden_size=HIDDEN),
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
         helper.make_tensor_value_info("states.1", TensorProto.FLOAT, [LAYERS, 1, HIDDEN]),
         helper.make_tensor_value_info("onnx::Slice_3", TensorProto.FLOAT, [LAYERS, 1, HIDDEN])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, HIDDEN, 1]),
         helper.make_tensor_value_info("prednet_lengths", TensorProto.INT32, [1]),
         helper.make_tensor_value_info("states", TensorProto.FLOAT, [LAYERS, 1, HIDDEN]),
         helper.make_tensor_value_info("162", TensorProto.FLOAT, [LAYERS, 1, HIDDEN])], inits)
    save(graph, path)


def make_joiner(path, w, outputs):
    extra = max(0, outputs - w["jo"].shape[1])  # scores past the trained ones are zeros
    jo = np.pad(w["jo"], ((0, 0), (0, extra)))[:, :outputs]
    jo_b = np.pad(w["jo_b"], (0, extra))[:outputs]
    nodes = [
        helper.make_node("Transpose", ["encoder_outputs"], ["e"], perm=[0, 2, 1]),
        helper.make_node("Transpose", ["decoder_outputs"], ["d"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["e", "je"], ["ep"]),
        helper.make_node("MatMul", ["d", "jd"], ["dp"]),
        helper.make_node("Add", ["ep", "dp"], ["s0"]),
        helper.make_node("Add", ["s0", "jb"], ["s1"]),
        helper.make_node("Relu", ["s1"], ["s"]),
        helper.make_node("MatMul", ["s", "jo"], ["o0"]),
        helper.make_node("Add", ["o0", "jo_b"], ["o1"]),
        helper.make_node("Reshape", ["o1", "shape4"], ["outputs"]),
    ]
    inits = [const("je", w["je"]), const("jd", w["jd"]), const("jb", w["jb"]),
             const("jo", jo), const("jo_b", jo_b),
             const("shape4", np.array([1, 1, 1, outputs], np.int64))]
    graph = helper.make_graph(
        nodes, "joiner",
        [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, DIM, 1]),
         helper.make_tensor_value_info("decoder_outputs", TensorProto.FLOAT, [1, HIDDEN, 1])],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 1, 1, outputs])], inits)
    save(graph, path)


def reference_transducer(audio, w, tdt):
    feats = ref.nemo_features(audio, n_mels=FEAT, normalize="per_feature").astype(np.float32)  # [T, F]
    q, scale, zp = ref.dynamic_quantize_linear(feats)
    y = ((q - zp) @ w["enc_w"].astype(np.int32)).astype(np.float32) * np.float32(scale * w["enc_scale"])
    h = np.tanh(y.astype(np.float64) + w["enc_b"])
    encoded = h[0::2]
    valid = (len(feats) + 1) // 2 - 1
    encoded = encoded[:valid]

    def predictor(token, state):
        hs, cs = state if state is not None else ([np.zeros(HIDDEN)] * LAYERS, [np.zeros(HIDDEN)] * LAYERS)
        x = w["emb"][token].astype(np.float64)
        new_h, new_c = [], []
        for l in range(LAYERS):
            hl, cl = ref.lstm_step(x, hs[l], cs[l], w[f"W{l}"][0], w[f"R{l}"][0], w[f"B{l}"][0])
            new_h.append(hl)
            new_c.append(cl)
            x = hl
        return x, (new_h, new_c)

    outputs = len(TOKENS) + (DURATIONS if tdt else 0)

    def joiner(frame, out):
        s = np.maximum(frame @ w["je"] + out @ w["jd"] + w["jb"], 0.0)
        return s @ w["jo"][:, :outputs] + w["jo_b"][:outputs]

    # at most 5 tokens per frame with durations, 10 without
    tokens, frames = ref.greedy_decode(encoded, predictor, joiner, BLANK, len(TOKENS), max_symbols=5 if tdt else 10)
    return feats, tokens, frames


def make_transducers(out, audio, expected):
    w = transducer_weights()
    for name, tdt in [("tdt", True), ("rnnt", False)]:
        folder = os.path.join(out, name)
        os.makedirs(folder, exist_ok=True)
        make_encoder(os.path.join(folder, "encoder.int8.onnx"), w)
        make_decoder(os.path.join(folder, "decoder.int8.onnx"), w)
        make_joiner(os.path.join(folder, "joiner.int8.onnx"), w, len(TOKENS) + (DURATIONS if tdt else 0))
        with open(os.path.join(folder, "tokens.txt"), "w", encoding="utf-8") as f:
            for i, token in enumerate(TOKENS):
                f.write(f"{token} {i}\n")
        if tdt:  # an encoder whose metadata does not fit the decoder's state
            make_encoder(os.path.join(out, "mismatched_encoder.onnx"), w, pred_hidden=HIDDEN + 1)
            # joiners with a number of durations that is not the model's
            for durations in (3, 7):
                make_joiner(os.path.join(out, f"joiner_{durations}_durations.onnx"), w, len(TOKENS) + durations)
        feats, tokens, frames = reference_transducer(audio, w, tdt)
        expected[name] = {"tokens": tokens, "frames": frames,
                          "text": ref.sentencepiece_text([TOKENS[t] for t in tokens])}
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


def make_bad_files(out):
    with open(os.path.join(out, "speaker_3dspeaker.onnx"), "rb") as f:
        data = f.read()
    with open(os.path.join(out, "truncated.onnx"), "wb") as f:
        f.write(data[:len(data) * 6 // 10])
    with open(os.path.join(out, "garbage.onnx"), "wb") as f:
        f.write(b"this is not a model\n" * 20)
    open(os.path.join(out, "empty.onnx"), "wb").close()


def main():
    out = sys.argv[1]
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


if __name__ == "__main__":
    main()
