#!/usr/bin/python3
"""Reference run of the voice-activity model: reads the ONNX file with its own protobuf
reader and executes the graph's nodes one by one with numpy, so that it shares nothing
with the C++ forward pass it checks.

usage: onnx_reference.py MODEL.onnx SAMPLES.f32 PROBS.f32
SAMPLES.f32 holds 16 kHz float32 samples (little-endian); they are cut into 512-sample
windows (the tail padded with zeros), each run with the previous window's last 64 samples
in front and the state carried over. PROBS.f32 receives one float32 probability per window.
"""
import struct
import sys

import numpy as np

WINDOW = 512
CONTEXT = 64
RATE = 16000


# --- protobuf wire format -------------------------------------------------------------

def _varint(buf, pos):
    value = 0
    shift = 0
    while True:
        byte = buf[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, pos


def _fields(buf):
    """Yields (field number, wire type, value) of one message."""
    pos = 0
    while pos < len(buf):
        key, pos = _varint(buf, pos)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, pos = _varint(buf, pos)
        elif wire == 1:
            value = bytes(buf[pos:pos + 8])
            pos += 8
        elif wire == 2:
            length, pos = _varint(buf, pos)
            value = buf[pos:pos + length]
            pos += length
        elif wire == 5:
            value = bytes(buf[pos:pos + 4])
            pos += 4
        else:
            raise ValueError("unsupported wire type %d" % wire)
        yield number, wire, value


def _signed(v):
    return v - (1 << 64) if v >= 1 << 63 else v


def _ints(wire, value):
    """A repeated int64 field: one varint, or a packed run of them."""
    if wire == 0:
        return [_signed(value)]
    out = []
    pos = 0
    while pos < len(value):
        v, pos = _varint(value, pos)
        out.append(_signed(v))
    return out


# --- ONNX messages ----------------------------------------------------------------------

_DTYPES = {1: np.float32, 6: np.int32, 7: np.int64, 9: np.bool_, 11: np.float64}


def tensor(buf):
    dims, dtype, raw, name = [], None, None, ""
    floats, int64s, int32s = [], [], []
    for number, wire, value in _fields(buf):
        if number == 1:
            dims += _ints(wire, value)
        elif number == 2:
            dtype = value
        elif number == 8:
            name = bytes(value).decode()
        elif number == 9:
            raw = bytes(value)
        elif number == 4:
            floats += ([struct.unpack("<f", value)[0]] if wire == 5
                       else list(np.frombuffer(bytes(value), "<f4")))
        elif number == 7:
            int64s += _ints(wire, value)
        elif number == 5:
            int32s += _ints(wire, value)
    np_type = _DTYPES[dtype]
    if raw is not None:
        array = np.frombuffer(raw, dtype=np.dtype(np_type).newbyteorder("<")).astype(np_type)
    elif dtype == 1:
        array = np.array(floats, np.float32)
    elif dtype == 7:
        array = np.array(int64s, np.int64)
    else:
        array = np.array(int32s, np_type)
    return name, array.reshape(dims)


def attribute(buf):
    name, out = "", {}
    for number, wire, value in _fields(buf):
        if number == 1:
            name = bytes(value).decode()
        elif number == 2:
            out["f"] = struct.unpack("<f", value)[0]
        elif number == 3:
            out["i"] = _signed(value)
        elif number == 4:
            out["s"] = bytes(value).decode()
        elif number == 5:
            out["t"] = tensor(value)[1]
        elif number == 6:
            out["g"] = graph(value)
        elif number == 8:
            out.setdefault("ints", []).extend(_ints(wire, value))
    value = out.get("g", out.get("t", out.get("ints", out.get("s", out.get("i", out.get("f"))))))
    return name, value


def node(buf):
    n = {"inputs": [], "outputs": [], "attrs": {}, "op": ""}
    for number, _, value in _fields(buf):
        if number == 1:
            n["inputs"].append(bytes(value).decode())
        elif number == 2:
            n["outputs"].append(bytes(value).decode())
        elif number == 4:
            n["op"] = bytes(value).decode()
        elif number == 5:
            k, v = attribute(value)
            n["attrs"][k] = v
    return n


def graph(buf):
    g = {"nodes": [], "init": {}, "outputs": []}
    for number, _, value in _fields(buf):
        if number == 1:
            g["nodes"].append(node(value))
        elif number == 5:
            k, v = tensor(value)
            g["init"][k] = v
        elif number == 12:
            for n2, _, v2 in _fields(value):
                if n2 == 1:
                    g["outputs"].append(bytes(v2).decode())
    return g


def load_model(path):
    with open(path, "rb") as f:
        data = memoryview(f.read())
    for number, _, value in _fields(data):
        if number == 7:
            return graph(value)
    raise ValueError("no graph in " + path)


# --- operators --------------------------------------------------------------------------

def _conv1d(x, w, b, attrs):
    stride = attrs.get("strides", [1])[0]
    pads = attrs.get("pads", [0, 0])
    if attrs.get("group", 1) != 1 or attrs.get("dilations", [1])[0] != 1:
        raise ValueError("grouped or dilated convolution not supported")
    x = np.pad(x, ((0, 0), (0, 0), (pads[0], pads[1])))
    k = w.shape[2]
    steps = (x.shape[2] - k) // stride + 1
    cols = np.stack([x[:, :, t * stride:t * stride + k] for t in range(steps)], axis=2)  # N C T K
    y = np.einsum("nctk,ock->not", cols.astype(np.float64), w.astype(np.float64))
    if b is not None:
        y += b.astype(np.float64)[None, :, None]
    return y.astype(np.float32)


def _sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def _lstm(x, w, r, b, h0, c0, attrs):
    """ONNX LSTM, forward direction; gates in the ONNX order i, o, f, c."""
    hidden = attrs["hidden_size"]
    if attrs.get("direction", "forward") != "forward":
        raise ValueError("only forward LSTM supported")
    w, r = w[0].astype(np.float64), r[0].astype(np.float64)
    wb, rb = (b[0, :4 * hidden], b[0, 4 * hidden:]) if b is not None else (0.0, 0.0)
    h, c = h0[0].astype(np.float64), c0[0].astype(np.float64)
    ys = []
    for t in range(x.shape[0]):
        gates = x[t].astype(np.float64) @ w.T + h @ r.T + wb + rb
        i, o, f, g = np.split(gates, 4, axis=-1)
        i, o, f, g = _sigmoid(i), _sigmoid(o), _sigmoid(f), np.tanh(g)
        c = f * c + i * g
        h = o * np.tanh(c)
        ys.append(h)
    y = np.stack(ys)[:, None].astype(np.float32)
    return y, h[None].astype(np.float32), c[None].astype(np.float32)


def _slice(data, starts, ends, axes=None, steps=None):
    axes = range(len(starts)) if axes is None else axes
    steps = [1] * len(starts) if steps is None else steps
    index = [slice(None)] * data.ndim
    for s, e, a, st in zip(starts, ends, axes, steps):
        index[int(a)] = slice(int(s), int(e), int(st))
    return data[tuple(index)]


def _pad(x, pads, mode):
    pads = [int(p) for p in pads]
    half = len(pads) // 2
    width = [(pads[i], pads[i + half]) for i in range(half)]
    return np.pad(x, width, mode={"reflect": "reflect", "constant": "constant", "edge": "edge"}[mode])


def run_graph(g, env):
    env = dict(env)
    env.update(g["init"])
    for n in g["nodes"]:
        ins = [env[name] if name else None for name in n["inputs"]]
        a = n["attrs"]
        op = n["op"]
        if op == "Constant":
            outs = [a["value"]]
        elif op == "Shape":
            outs = [np.array(ins[0].shape, np.int64)]
        elif op == "Size":
            outs = [np.array(ins[0].size, np.int64)]
        elif op == "Gather":
            outs = [np.take(ins[0], ins[1], axis=a.get("axis", 0))]
        elif op in ("Add", "Sub", "Mul", "Pow", "Equal"):
            f = {"Add": np.add, "Sub": np.subtract, "Mul": np.multiply, "Pow": np.power,
                 "Equal": np.equal}[op]
            r = f(ins[0], ins[1])
            outs = [r if op == "Equal" else r.astype(ins[0].dtype)]
        elif op == "Not":
            outs = [np.logical_not(ins[0])]
        elif op == "Sqrt":
            outs = [np.sqrt(ins[0])]
        elif op == "Relu":
            outs = [np.maximum(ins[0], 0).astype(ins[0].dtype)]
        elif op == "Sigmoid":
            outs = [_sigmoid(ins[0].astype(np.float64)).astype(np.float32)]
        elif op == "Cast":
            outs = [ins[0].astype(_DTYPES[a["to"]])]
        elif op == "ConstantOfShape":
            fill = a["value"].reshape(-1)[0] if "value" in a else np.float32(0)
            outs = [np.full([int(d) for d in ins[0]], fill, dtype=np.asarray(fill).dtype)]
        elif op == "Concat":
            outs = [np.concatenate([t for t in ins if t is not None], axis=a["axis"])]
        elif op == "Reshape":
            shape = [int(d) for d in ins[1]]
            shape = [ins[0].shape[i] if d == 0 else d for i, d in enumerate(shape)]
            outs = [ins[0].reshape(shape)]
        elif op == "Transpose":
            outs = [np.transpose(ins[0], a.get("perm"))]
        elif op == "Slice":
            outs = [_slice(*ins)]
        elif op == "Pad":
            outs = [_pad(ins[0], ins[1], a.get("mode", "constant"))]
        elif op == "Unsqueeze":
            outs = [np.expand_dims(ins[0], tuple(int(x) for x in ins[1]))]
        elif op == "Squeeze":
            outs = [np.squeeze(ins[0], tuple(int(x) for x in ins[1]))]
        elif op == "Identity":
            outs = [ins[0]]
        elif op == "Conv":
            outs = [_conv1d(ins[0], ins[1], ins[2] if len(ins) > 2 else None, a)]
        elif op == "ReduceMean":
            outs = [np.mean(ins[0], axis=tuple(a["axes"]), keepdims=bool(a.get("keepdims", 1)))]
        elif op == "LSTM":
            padded = ins + [None] * (7 - len(ins))
            outs = list(_lstm(padded[0], padded[1], padded[2], padded[3], padded[5], padded[6], a))
        elif op == "If":
            branch = a["then_branch"] if bool(np.asarray(ins[0]).reshape(-1)[0]) else a["else_branch"]
            result = run_graph(branch, env)
            outs = [result[name] for name in branch["outputs"]]
        else:
            raise ValueError("operator %s not supported" % op)
        for name, value in zip(n["outputs"], outs):
            if name:
                env[name] = value
    return env


def probabilities(g, samples):
    count = -(-len(samples) // WINDOW)
    padded = np.zeros(count * WINDOW, np.float32)
    padded[:len(samples)] = samples
    state = np.zeros((2, 1, 128), np.float32)
    context = np.zeros(CONTEXT, np.float32)
    out = []
    for i in range(count):
        chunk = padded[i * WINDOW:(i + 1) * WINDOW]
        x = np.concatenate([context, chunk])[None, :]
        env = run_graph(g, {"input": x, "state": state, "sr": np.array(RATE, np.int64)})
        out.append(float(np.asarray(env["output"]).reshape(-1)[0]))
        state = env["stateN"]
        context = x[0, -CONTEXT:]
    return np.array(out, np.float32)


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    g = load_model(argv[1])
    samples = np.fromfile(argv[2], dtype="<f4")
    probabilities(g, samples).astype("<f4").tofile(argv[3])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
