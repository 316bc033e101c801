#!/usr/bin/python3
"""Writes small ONNX models with the inputs, outputs and shapes of the face
detection and recognition models, whose answers the tests can predict.

Detection ("input" [1, 3, H, W], planes blue, green, red, values 0..255):
for stride s in 8, 16, 32 one plane is averaged over s x s cells and scaled
to 0..1 (stride 8 reads blue, 16 green, 32 red). That value is both cls_s
and obj_s, so an anchor's score is the cell's mean brightness in its plane:
a saturated block of one cell is a face with score 1. Every anchor's box is
its own cell (bbox_s = 0.5, 0.5, 0, 0) and its landmarks sit where the
recognition crop expects them for that box, so the aligned crop is the cell
scaled to 112 x 112. The variant "yunet_shifted.onnx" moves every box and
landmark 4 cells up and to the left.

Recognition ("data" [1, 3, 112, 112], planes red, green, blue): the crop is
averaged over 14 x 14 cells (3 x 8 x 8 values) and the first 128 of them
(the red and green planes, row by row) are the output "fc1" [1, 128].

Usage: face_models_gen.py OUTPUT_DIR
"""
import math
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 13)]
STRIDE_PLANE = {8: 0, 16: 1, 32: 2}
REFERENCE = [(38.2946, 51.6963), (73.5318, 51.5014), (56.0252, 71.7366),
             (41.5493, 92.3655), (70.7299, 92.2041)]


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name=name)


def detection_model(output_types=None, shift=0.0):
    output_types = output_types or {}
    nodes, inits, outputs = [], [], []
    inits += [const("one_255", np.array(1.0 / 255.0, dtype=np.float32)),
              const("zero", np.array(0.0, dtype=np.float32)),
              const("flat_shape", np.array([1, -1, 1], dtype=np.int64))]
    box = np.array([[[0.5 + shift, 0.5 + shift, 0.0, 0.0]]], dtype=np.float32)
    kps = np.array([[[v + shift for (x, y) in REFERENCE for v in (x / 112.0, y / 112.0)]]], dtype=np.float32)
    inits += [const("box_const", box), const("kps_const", kps)]
    for s, plane in STRIDE_PLANE.items():
        inits += [const(f"start_{s}", np.array([plane], dtype=np.int64)),
                  const(f"end_{s}", np.array([plane + 1], dtype=np.int64)),
                  const(f"axis_{s}", np.array([1], dtype=np.int64))]
        nodes += [
            helper.make_node("Slice", ["input", f"start_{s}", f"end_{s}", f"axis_{s}"], [f"plane_{s}"]),
            helper.make_node("AveragePool", [f"plane_{s}"], [f"pool_{s}"], kernel_shape=[s, s], strides=[s, s]),
            helper.make_node("Mul", [f"pool_{s}", "one_255"], [f"unit_{s}"]),
            helper.make_node("Reshape", [f"unit_{s}", "flat_shape"], [f"flat_{s}"]),
            helper.make_node("Identity", [f"flat_{s}"], [f"cls_{s}_f"]),
            helper.make_node("Identity", [f"flat_{s}"], [f"obj_{s}_f"]),
            helper.make_node("Mul", [f"flat_{s}", "zero"], [f"zeros_{s}"]),
            helper.make_node("Add", [f"zeros_{s}", "box_const"], [f"bbox_{s}_f"]),
            helper.make_node("Add", [f"zeros_{s}", "kps_const"], [f"kps_{s}_f"]),
        ]
    for kind, width in (("cls", 1), ("obj", 1), ("bbox", 4), ("kps", 10)):
        for s in STRIDE_PLANE:
            name = f"{kind}_{s}"
            elem = output_types.get(name, TensorProto.FLOAT)
            if elem == TensorProto.FLOAT:
                nodes.append(helper.make_node("Identity", [f"{name}_f"], [name]))
            else:
                nodes.append(helper.make_node("Cast", [f"{name}_f"], [name], to=elem))
            outputs.append(helper.make_tensor_value_info(name, elem, [1, f"n{s}", width]))
    graph = helper.make_graph(
        nodes, "face_detection",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "height", "width"])],
        outputs, inits)
    return helper.make_model(graph, opset_imports=OPSET, producer_name="hollvane-tests")


def recognition_model(output_type=TensorProto.FLOAT, with_input=True):
    select = np.zeros((192, 128), dtype=np.float32)
    for j in range(128):
        select[j, j] = 1.0
    inits = [const("select", select), const("row_shape", np.array([1, 192], dtype=np.int64))]
    if with_input:
        inputs = [helper.make_tensor_value_info("data", TensorProto.FLOAT, [1, 3, 112, 112])]
        nodes = [helper.make_node("AveragePool", ["data"], ["pooled"], kernel_shape=[14, 14], strides=[14, 14]),
                 helper.make_node("Reshape", ["pooled", "row_shape"], ["row"]),
                 helper.make_node("MatMul", ["row", "select"], ["fc1_f"])]
    else:
        inputs = []
        inits.append(const("fixed", np.ones((1, 128), dtype=np.float32)))
        nodes = [helper.make_node("Identity", ["fixed"], ["fc1_f"])]
    if output_type == TensorProto.FLOAT:
        nodes.append(helper.make_node("Identity", ["fc1_f"], ["fc1"]))
    else:
        nodes.append(helper.make_node("Cast", ["fc1_f"], ["fc1"], to=output_type))
    graph = helper.make_graph(nodes, "face_recognition", inputs,
                              [helper.make_tensor_value_info("fc1", output_type, [1, 128])], inits)
    return helper.make_model(graph, opset_imports=OPSET, producer_name="hollvane-tests")


def save(model, path):
    model.ir_version = 8
    onnx.checker.check_model(model)
    tmp = path + ".tmp"
    onnx.save(model, tmp)
    os.replace(tmp, path)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    save(detection_model(), os.path.join(out, "face_detection_yunet_2023mar_dynamic.onnx"))
    save(recognition_model(), os.path.join(out, "face_recognition_sface_2021dec_int8.onnx"))
    save(detection_model({"kps_32": TensorProto.DOUBLE}), os.path.join(out, "yunet_double_kps_32.onnx"))
    save(detection_model(shift=-4.0), os.path.join(out, "yunet_shifted.onnx"))
    save(recognition_model(TensorProto.DOUBLE), os.path.join(out, "sface_double_output.onnx"))
    save(recognition_model(with_input=False), os.path.join(out, "sface_no_input.onnx"))


if __name__ == "__main__":
    main()
