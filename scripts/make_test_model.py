#!/usr/bin/python3
"""Writes a tiny speech model in the NeMo TDT transducer form that sherpa-onnx loads.

Usage: /usr/bin/python3 scripts/make_test_model.py OUTPUT_DIR
Creates OUTPUT_DIR/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8 with encoder.int8.onnx,
decoder.int8.onnx, joiner.int8.onnx and tokens.txt (a few kilobytes in all, the same bytes
on every run).

The model does not listen: what it says depends only on how long the input is.
  - The library makes one 10 ms feature frame per 160 samples (rounded), so
    100 frames <=> at least 15 920 samples (0.995 s).
  - Input of at least 100 frames decodes to "hello world"; anything shorter to "".

How it comes out under greedy TDT decoding:
  - The encoder ignores the feature values. It keeps every 8th frame (subsampling 8) and
    gives each kept frame two channels: "start" (1 on the first frame when the input has
    at least 100 frames, else 0) and a constant 1.
  - The decoder turns the last token into a one-hot vector (blank at the beginning) and
    passes its two state tensors through unchanged.
  - The joiner scores the outer product of the two, so on the start frame: after blank it
    picks "▁hello" with duration 0 (stay on the frame), after "▁hello" it picks "▁world"
    with duration 0, after "▁world" blank with duration 4. On every other frame: blank,
    duration 4. Tokens "▁hello ▁world" read as "hello world".
Weight tables are stored as int8 and dequantised in the graph, like the int8 exports.
"""

import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

MODEL_DIR_NAME = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8"
OPSET = 17
IR_VERSION = 8

TOKENS = ["\u2581hello", "\u2581world", "<blk>"]
VOCAB_SIZE = len(TOKENS) - 1  # NeMo counts the vocabulary without blank
BLANK = len(TOKENS) - 1
DURATIONS = [0, 1, 2, 3, 4]
FEAT_DIM = 128
SUBSAMPLING = 8
MIN_FRAMES = 100
PRED_RNN_LAYERS = 2
PRED_HIDDEN = 8

ENCODER_METADATA = {
    "vocab_size": str(VOCAB_SIZE),
    "subsampling_factor": str(SUBSAMPLING),
    "normalize_type": "per_feature",
    "pred_rnn_layers": str(PRED_RNN_LAYERS),
    "pred_hidden": str(PRED_HIDDEN),
    "feat_dim": str(FEAT_DIM),
    # The library takes the model for TDT when the url mentions "tdt".
    "url": "quillmar-test-model-tdt",
    "model_type": "EncDecRNNTBPEModel",
    "comment": "test model: 'hello world' for input of at least 100 frames",
}


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(array, name))


def int8_table(name, values):
    """An int8 initializer of values in 1/32 steps plus the DequantizeLinear that reads it."""
    scale = np.float32(1.0 / 32.0)
    q = np.round(np.asarray(values, dtype=np.float32) / scale).astype(np.int8)
    inits = [
        numpy_helper.from_array(q, name + "_quantized"),
        numpy_helper.from_array(np.array(scale, dtype=np.float32), name + "_scale"),
        numpy_helper.from_array(np.array(0, dtype=np.int8), name + "_zero_point"),
    ]
    node = helper.make_node(
        "DequantizeLinear",
        [name + "_quantized", name + "_scale", name + "_zero_point"],
        [name],
    )
    return inits, node


def save(graph, metadata, path):
    model = helper.make_model(
        graph,
        producer_name="quillmar-make-test-model",
        producer_version="1",
        opset_imports=[helper.make_opsetid("", OPSET)],
    )
    model.ir_version = IR_VERSION
    for key, value in metadata.items():
        entry = model.metadata_props.add()
        entry.key = key
        entry.value = value
    onnx.checker.check_model(model, full_check=True)
    data = model.SerializeToString()
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def encoder():
    nodes = [
        # Every 8th frame, as a subsampling front end would keep.
        const("starts", np.array([0], dtype=np.int64)),
        const("ends", np.array([np.iinfo(np.int64).max], dtype=np.int64)),
        const("axes", np.array([2], dtype=np.int64)),
        const("steps", np.array([SUBSAMPLING], dtype=np.int64)),
        helper.make_node("Slice", ["audio_signal", "starts", "ends", "axes", "steps"], ["kept"]),
        helper.make_node("Shape", ["kept"], ["kept_shape"]),
        const("i0", np.array(0, dtype=np.int64)),
        const("i1", np.array(1, dtype=np.int64)),
        const("i2", np.array([2], dtype=np.int64)),
        helper.make_node("Gather", ["kept_shape", "i2"], ["t_out_1"], axis=0),
        helper.make_node("Squeeze", ["t_out_1"], ["t_out"]),
        helper.make_node("Range", ["i0", "t_out", "i1"], ["positions"]),
        helper.make_node("Equal", ["positions", "i0"], ["is_first"]),
        # The input is long enough when its length reaches the threshold.
        const("min_frames", np.array(MIN_FRAMES, dtype=np.int64)),
        helper.make_node("GreaterOrEqual", ["length", "min_frames"], ["is_long"]),
        const("ax1", np.array([1], dtype=np.int64)),
        const("ax0", np.array([0], dtype=np.int64)),
        helper.make_node("Unsqueeze", ["is_long", "ax1"], ["is_long_n1"]),
        helper.make_node("Unsqueeze", ["is_first", "ax0"], ["is_first_1t"]),
        helper.make_node("And", ["is_long_n1", "is_first_1t"], ["start_nt"]),
        helper.make_node("Cast", ["start_nt"], ["start_f"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["start_f", "ax1"], ["start_n1t"]),
        const("zero_f", np.array(0.0, dtype=np.float32)),
        const("one_f", np.array(1.0, dtype=np.float32)),
        helper.make_node("Mul", ["start_n1t", "zero_f"], ["zeros_n1t"]),
        helper.make_node("Add", ["zeros_n1t", "one_f"], ["ones_n1t"]),
        helper.make_node("Concat", ["start_n1t", "ones_n1t"], ["outputs"], axis=1),
        # Lengths after subsampling: ceil(length / 8).
        const("sub_minus_1", np.array(SUBSAMPLING - 1, dtype=np.int64)),
        const("sub", np.array(SUBSAMPLING, dtype=np.int64)),
        helper.make_node("Add", ["length", "sub_minus_1"], ["length_up"]),
        helper.make_node("Div", ["length_up", "sub"], ["encoded_lengths"]),
    ]
    graph = helper.make_graph(
        nodes,
        "encoder",
        [
            helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["N", FEAT_DIM, "T"]),
            helper.make_tensor_value_info("length", TensorProto.INT64, ["N"]),
        ],
        [
            helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", 2, "T_out"]),
            helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["N"]),
        ],
    )
    return graph


def decoder():
    # Row i is the one-hot vector of token i.
    inits, table = int8_table("embedding", np.eye(len(TOKENS), dtype=np.float32))
    nodes = [
        table,
        helper.make_node("Gather", ["embedding", "targets"], ["embedded"], axis=0),
        helper.make_node("Transpose", ["embedded"], ["decoder_output"], perm=[0, 2, 1]),
        helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
        helper.make_node("Identity", ["input_states_1"], ["output_states_1"]),
        helper.make_node("Identity", ["input_states_2"], ["output_states_2"]),
    ]
    state = ["L", "N", PRED_HIDDEN]
    graph = helper.make_graph(
        nodes,
        "decoder",
        [
            helper.make_tensor_value_info("targets", TensorProto.INT32, ["N", 1]),
            helper.make_tensor_value_info("target_length", TensorProto.INT32, ["N"]),
            helper.make_tensor_value_info("input_states_1", TensorProto.FLOAT, state),
            helper.make_tensor_value_info("input_states_2", TensorProto.FLOAT, state),
        ],
        [
            helper.make_tensor_value_info("decoder_output", TensorProto.FLOAT, ["N", len(TOKENS), 1]),
            helper.make_tensor_value_info("prednet_lengths", TensorProto.INT32, ["N"]),
            helper.make_tensor_value_info("output_states_1", TensorProto.FLOAT, state),
            helper.make_tensor_value_info("output_states_2", TensorProto.FLOAT, state),
        ],
        initializer=inits,
    )
    return graph


def joiner_weights():
    n_out = len(TOKENS) + len(DURATIONS)
    w = np.zeros((2, len(TOKENS), n_out), dtype=np.float32)
    dur = len(TOKENS)  # first duration column
    hello, world = 0, 1
    # Constant channel: blank with the longest duration, whatever came before.
    w[1, :, BLANK] = 1.0
    w[1, :, dur + len(DURATIONS) - 1] = 1.0
    # Start channel: blank -> hello, hello -> world, both staying on the frame.
    w[0, BLANK, hello] = 2.0
    w[0, BLANK, dur + 0] = 2.0
    w[0, hello, world] = 2.0
    w[0, hello, dur + 0] = 2.0
    return w.reshape(2 * len(TOKENS), n_out)


def joiner():
    n_out = len(TOKENS) + len(DURATIONS)
    inits, table = int8_table("weight", joiner_weights())
    nodes = [
        table,
        helper.make_node("Transpose", ["encoder_outputs"], ["enc"], perm=[0, 2, 1]),  # N,T,2
        helper.make_node("Transpose", ["decoder_outputs"], ["dec"], perm=[0, 2, 1]),  # N,U,3
        const("ax3", np.array([3], dtype=np.int64)),
        const("ax2", np.array([2], dtype=np.int64)),
        helper.make_node("Unsqueeze", ["enc", "ax3"], ["enc4"]),  # N,T,2,1
        helper.make_node("Unsqueeze", ["dec", "ax2"], ["dec4"]),  # N,U,1,3
        helper.make_node("Mul", ["enc4", "dec4"], ["outer"]),  # N,1,2,3 (T = U = 1)
        const("flat", np.array([0, 0, 2 * len(TOKENS)], dtype=np.int64)),
        helper.make_node("Reshape", ["outer", "flat"], ["features"]),  # N,1,6
        helper.make_node("MatMul", ["features", "weight"], ["scores"]),  # N,1,8
        helper.make_node("Unsqueeze", ["scores", "ax2"], ["outputs"]),  # N,1,1,8
    ]
    graph = helper.make_graph(
        nodes,
        "joiner",
        [
            helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, ["N", 2, "T"]),
            helper.make_tensor_value_info("decoder_outputs", TensorProto.FLOAT, ["N", len(TOKENS), "U"]),
        ],
        [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["N", "T", "U", n_out])],
        initializer=inits,
    )
    return graph


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_test_model.py OUTPUT_DIR\n")
        return 2
    out = os.path.join(argv[1], MODEL_DIR_NAME)
    os.makedirs(out, exist_ok=True)
    save(encoder(), ENCODER_METADATA, os.path.join(out, "encoder.int8.onnx"))
    save(decoder(), {}, os.path.join(out, "decoder.int8.onnx"))
    save(joiner(), {}, os.path.join(out, "joiner.int8.onnx"))
    tokens = "".join("%s %d\n" % (t, i) for i, t in enumerate(TOKENS))
    tmp = os.path.join(out, "tokens.txt.tmp")
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write(tokens)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, os.path.join(out, "tokens.txt"))
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
