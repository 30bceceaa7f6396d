#!/usr/bin/env python3
"""Convert a Silero VAD v5 ONNX model (its 16 kHz branch) into whisper.cpp's ggml VAD format.

usage: convert_silero_vad.py MODEL.onnx OUT.bin VERSION
The output is written to a temporary file and renamed, so a failed run leaves no half model.
"""
import os
import struct
import sys

import numpy as np
import onnx
from onnx import numpy_helper

GGML_MAGIC = 0x67676D6C
BRANCH_16K = "If_0/then_branch/If_0_then_branch__Inline_0__"
TENSORS = [f"encoder.{i}.reparam_conv.{w}" for i in range(4) for w in ("weight", "bias")] + [
    "decoder.rnn.weight_ih", "decoder.rnn.weight_hh", "decoder.rnn.bias_ih", "decoder.rnn.bias_hh",
    "decoder.decoder.2.weight", "decoder.decoder.2.bias", "stft.forward_basis_buffer",
]


def collect_tensors(graph, prefix, out):
    for init in graph.initializer:
        out[prefix + init.name] = numpy_helper.to_array(init)
    for node in graph.node:
        if node.op_type == "Constant":
            for attr in node.attribute:
                if attr.name == "value":
                    out[prefix + node.output[0]] = numpy_helper.to_array(attr.t)
        for attr in node.attribute:
            if attr.type == onnx.AttributeProto.GRAPH:
                collect_tensors(attr.g, prefix + node.name + "/" + attr.name + "/", out)


def write_model(tensors, out, version):
    out.write(struct.pack("i", GGML_MAGIC))
    model_type = b"silero-16k"
    out.write(struct.pack("i", len(model_type)))
    out.write(model_type)
    for part in map(int, version.split(".")):
        out.write(struct.pack("i", part))
    # window 512, context 64, 4 encoder layers with their (in, out, kernel) channels, then the LSTM and the head
    out.write(struct.pack("iii", 512, 64, 4))
    for c_in, c_out in zip([129, 128, 64, 64], [128, 64, 64, 128]):
        out.write(struct.pack("iii", c_in, c_out, 3))
    out.write(struct.pack("ii", 128, 128))
    out.write(struct.pack("ii", 128, 1))
    for key in TENSORS:
        data = tensors[BRANCH_16K + key]
        if key == "stft.forward_basis_buffer":
            shape = [data.shape[2], data.shape[1], data.shape[0]]
            is_conv = True
        else:
            data = np.squeeze(data)
            shape = list(data.shape)[:4][::-1]
            is_conv = "weight" in key and ("encoder" in key or "decoder.decoder.2" in key)
        data = data.astype(np.float16 if is_conv else np.float32)
        name = ("_model." + key).encode()
        out.write(struct.pack("iii", len(shape), len(name), 1 if is_conv else 0))
        for dim in shape:
            out.write(struct.pack("i", dim))
        out.write(name)
        data.tofile(out)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    src, dst, version = sys.argv[1:]
    tensors = {}
    collect_tensors(onnx.load(src).graph, "", tensors)
    missing = [k for k in TENSORS if BRANCH_16K + k not in tensors]
    if missing:
        sys.exit(f"{src}: not a Silero VAD v5 model (missing {', '.join(missing)})")
    tmp = dst + ".tmp"
    with open(tmp, "wb") as out:
        write_model(tensors, out, version)
    os.replace(tmp, dst)


if __name__ == "__main__":
    main()
