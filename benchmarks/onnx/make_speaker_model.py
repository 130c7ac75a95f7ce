"""Writes a speaker-embedding model of real size with random weights, shaped like 3D-Speaker's
CAM++ (about 7 M parameters): a 2-D convolutional front end over the 80 filter banks, a
densely connected time-delay network with context masks, statistics pooling and a 512-value
embedding, with the metadata of the 3D-Speaker export.

usage: make_speaker_model.py OUTPUT_FILE
"""

import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

rng = np.random.default_rng(7)
nodes, inits = [], []
counter = [0]


def name(prefix):
    counter[0] += 1
    return f"{prefix}{counter[0]}"


def weight(shape, fan_in):
    n = name("w")
    inits.append(numpy_helper.from_array(rng.normal(0, np.sqrt(2.0 / fan_in), shape).astype(np.float32), n))
    return n


def bias(size):
    n = name("b")
    inits.append(numpy_helper.from_array(np.zeros(size, np.float32), n))
    return n


def conv(x, cin, cout, kernel, stride=1, dilation=1, dims=1, relu=True):
    k = (kernel,) * dims if isinstance(kernel, int) else kernel
    s = (stride,) * dims if isinstance(stride, int) else stride
    pads = [(kk - 1) // 2 * dilation for kk in k] * 2
    out = name("conv")
    nodes.append(helper.make_node("Conv", [x, weight((cout, cin) + k, cin * int(np.prod(k))), bias(cout)], [out],
                                  kernel_shape=list(k), strides=list(s), pads=pads,
                                  dilations=[dilation] * dims))
    if not relu:
        return out
    r = name("relu")
    nodes.append(helper.make_node("Relu", [out], [r]))
    return r


def add(a, b):
    out = name("add")
    nodes.append(helper.make_node("Add", [a, b], [out]))
    return out


def res_block(x, channels, stride):
    """A 2-D basic residual block; stride applies to the frequency axis."""
    y = conv(x, channels, channels, 3, stride=(stride, 1), dims=2)
    y = conv(y, channels, channels, 3, dims=2, relu=False)
    shortcut = conv(x, channels, channels, 1, stride=(stride, 1), dims=2, relu=False) if stride != 1 else x
    out = name("relu")
    nodes.append(helper.make_node("Relu", [add(y, shortcut)], [out]))
    return out


def cam_layer(x, cin, growth, dilation):
    """Bottleneck, then a context-masked dilated convolution."""
    bottleneck = conv(x, cin, 128, 1)
    local = conv(bottleneck, 128, growth, 3, dilation=dilation, relu=False)
    context = name("mean")
    nodes.append(helper.make_node("ReduceMean", [bottleneck], [context], axes=[2], keepdims=1))
    hidden = conv(context, 128, 64, 1)
    gate = conv(hidden, 64, growth, 1, relu=False)
    mask = name("mask")
    nodes.append(helper.make_node("Sigmoid", [gate], [mask]))
    out = name("masked")
    nodes.append(helper.make_node("Mul", [local, mask], [out]))
    return out


def dense_block(x, cin, layers, growth, dilation):
    for _ in range(layers):
        new = cam_layer(x, cin, growth, dilation)
        joined = name("cat")
        nodes.append(helper.make_node("Concat", [x, new], [joined], axis=1))
        x, cin = joined, cin + growth
    return x, cin


def main():
    out_path = sys.argv[1]
    # feats [1, T, 80] -> [1, 1, 80, T]
    nodes.append(helper.make_node("Transpose", ["x"], ["xt"], perm=[0, 2, 1]))
    nodes.append(helper.make_node("Unsqueeze", ["xt", "axis1"], ["x4"]))
    inits.append(numpy_helper.from_array(np.array([1], np.int64), "axis1"))
    h = conv("x4", 1, 32, 3, dims=2)
    for stride in (2, 1, 2, 1):
        h = res_block(h, 32, stride)
    h = conv(h, 32, 32, 3, stride=(2, 1), dims=2)  # [1, 32, 10, T]
    inits.append(numpy_helper.from_array(np.array([1, 320, -1], np.int64), "flat_shape"))
    nodes.append(helper.make_node("Reshape", [h, "flat_shape"], ["flat"]))
    h = conv("flat", 320, 128, 5, stride=2)  # [1, 128, T/2]
    channels = 128
    for layers, dilation in ((12, 1), (24, 2), (16, 2)):
        h, channels = dense_block(h, channels, layers, 32, dilation)
        h = conv(h, channels, channels // 2, 1)  # transition: half the channels
        channels //= 2
    # statistics pooling: mean and standard deviation over time
    nodes.extend([helper.make_node("ReduceMean", [h], ["mean"], axes=[2], keepdims=0),
              helper.make_node("Mul", [h, h], ["sq"]),
              helper.make_node("ReduceMean", ["sq"], ["meansq"], axes=[2], keepdims=0),
              helper.make_node("Mul", ["mean", "mean"], ["mean2"]),
              helper.make_node("Sub", ["meansq", "mean2"], ["var"]),
              helper.make_node("Relu", ["var"], ["var_pos"]),
              helper.make_node("Sqrt", ["var_pos"], ["std"]),
              helper.make_node("Concat", ["mean", "std"], ["stats"], axis=1),
              helper.make_node("MatMul", ["stats", weight((2 * channels, 512), 2 * channels)], ["emb0"]),
              helper.make_node("Add", ["emb0", bias(512)], ["embedding"])])
    graph = helper.make_graph(nodes, "campplus_like",
                              [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, "T", 80])],
                              [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, [1, 512])], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    for key, value in {"framework": "3d-speaker", "sample_rate": 16000, "output_dim": 512, "normalize_samples": 1,
                       "feature_normalize_type": "global-mean", "language": "English"}.items():
        entry = model.metadata_props.add()
        entry.key, entry.value = key, str(value)
    onnx.checker.check_model(model)
    onnx.save(model, out_path)
    params = sum(int(np.prod(t.dims)) for t in graph.initializer)
    print(f"{params} parameters")


if __name__ == "__main__":
    main()
