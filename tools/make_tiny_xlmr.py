#!/usr/bin/python3
"""Writes a random XLM-RoBERTa checkpoint in the model hub's layout (config.json,
sentencepiece.bpe.model, model.safetensors) and the same weights as a GGUF of llama.cpp's "bert"
architecture, so the embedding runner can be checked against llama.cpp on identical numbers.

The tokenizer is XLM-R's real 250k SentencePiece vocabulary, taken from llama.cpp's vocabulary
file and laid out the way fairseq's sentencepiece.bpe.model is (<unk> 0, <s> 1, </s> 2, then the
pieces), so the runner's +1 id offset is exercised. The GGUF keeps the already shifted ids and drops
the two unused position rows, as llama.cpp's own converter does.

usage: make_tiny_xlmr.py VOCAB.gguf OUTDIR [--hidden 32] [--layers 2] [--heads 4] [--seed 7]
Needs Debian's python3-numpy and python3-sentencepiece and llama.cpp's gguf-py (GGUF_PY)."""
import argparse, json, os, struct, sys

sys.path.insert(0, os.environ.get("GGUF_PY", "llama.cpp/gguf-py"))
import numpy as np
import gguf
from sentencepiece import sentencepiece_model_pb2 as spm

ap = argparse.ArgumentParser()
ap.add_argument("vocab"); ap.add_argument("out")
ap.add_argument("--hidden", type=int, default=32); ap.add_argument("--layers", type=int, default=2)
ap.add_argument("--heads", type=int, default=4); ap.add_argument("--seed", type=int, default=7)
ap.add_argument("--ff", type=int, default=0, help="feed-forward width (default 4 x hidden)")
ap.add_argument("--no-gguf", action="store_true", help="write only the model hub files")
ap.add_argument("--spm-from", help="copy sentencepiece.bpe.model from this folder instead of rebuilding it")
a = ap.parse_args()
# Everything is written into a folder of its own and renamed into place at the end, so a build that
# is stopped half-way, or another build writing the same cached checkpoint, never leaves a partial one.
final_out = os.path.abspath(a.out)
a.out = f"{final_out}.part-{os.getpid()}"
os.makedirs(a.out)

H, L, NH, FF = a.hidden, a.layers, a.heads, a.ff or 4 * a.hidden
MAXPOS, EPS = 514, 1e-5
r = gguf.GGUFReader(a.vocab)
F = r.fields
MASK = F["tokenizer.ggml.mask_token_id"].contents()
V = MASK + 1  # <s> <pad> </s> <unk> pieces... <mask>, as XLM-R's vocab_size
if a.spm_from:  # reading the 250k-entry arrays is the slow part of this tool
    import shutil
    shutil.copyfile(os.path.join(a.spm_from, "sentencepiece.bpe.model"), os.path.join(a.out, "sentencepiece.bpe.model"))
else:
    toks = F["tokenizer.ggml.tokens"].contents()
    scores = F["tokenizer.ggml.scores"].contents()
    types = F["tokenizer.ggml.token_type"].contents()
    charsmap = bytes(F["tokenizer.ggml.precompiled_charsmap"].contents())

# SentencePiece model in fairseq's order: pieces 4..MASK-1 of the shifted vocabulary come back to ids 3..
def write_spm():
  m = spm.ModelProto()
  m.trainer_spec.model_type = spm.TrainerSpec.UNIGRAM
  m.trainer_spec.unk_id, m.trainer_spec.bos_id, m.trainer_spec.eos_id, m.trainer_spec.pad_id = 0, 1, 2, -1
  m.normalizer_spec.name = "nmt_nfkc"
  m.normalizer_spec.precompiled_charsmap = charsmap
  m.normalizer_spec.add_dummy_prefix = True
  m.normalizer_spec.remove_extra_whitespaces = True
  m.normalizer_spec.escape_whitespaces = True
  T = m.SentencePiece
  for piece, kind in (("<unk>", T.UNKNOWN), ("<s>", T.CONTROL), ("</s>", T.CONTROL)):
      p = m.pieces.add(); p.piece = piece; p.score = 0.0; p.type = kind
  tmap = {1: T.NORMAL, 2: T.UNKNOWN, 3: T.CONTROL, 4: T.USER_DEFINED, 5: T.UNUSED, 6: T.BYTE}
  for i in range(4, MASK):
      p = m.pieces.add(); p.piece = toks[i]; p.score = scores[i]; p.type = tmap.get(types[i], T.NORMAL)
  with open(os.path.join(a.out, "sentencepiece.bpe.model"), "wb") as f:
      f.write(m.SerializeToString())

if not a.spm_from:
    write_spm()

with open(os.path.join(a.out, "config.json"), "w") as f:
    json.dump({"architectures": ["XLMRobertaForMaskedLM"], "model_type": "xlm-roberta",
               "hidden_size": H, "num_hidden_layers": L, "num_attention_heads": NH,
               "intermediate_size": FF, "hidden_act": "gelu", "layer_norm_eps": EPS,
               "max_position_embeddings": MAXPOS, "vocab_size": V, "type_vocab_size": 1,
               "pad_token_id": 1, "bos_token_id": 0, "eos_token_id": 2}, f, indent=2)

rng = np.random.default_rng(a.seed)
def rand(*shape, s=0.05):
    return rng.standard_normal(shape, dtype=np.float32) * np.float32(s)

# Weights small enough that the feed-forward inputs stay in the range where llama.cpp's
# tanh-approximated GELU (looked up in an fp16 table) agrees with the exact erf form.
W = {}
W["embeddings.word_embeddings.weight"] = rand(V, H, s=1.0).astype(np.float16)
W["embeddings.position_embeddings.weight"] = rand(MAXPOS, H, s=0.5)
W["embeddings.token_type_embeddings.weight"] = rand(1, H, s=0.5)
W["embeddings.LayerNorm.weight"] = 1.0 + rand(H, s=0.1)
W["embeddings.LayerNorm.bias"] = rand(H, s=0.1)
for i in range(L):
    p = f"encoder.layer.{i}."
    for n in ("query", "key", "value"):
        W[p + f"attention.self.{n}.weight"] = rand(H, H, s=H ** -0.5); W[p + f"attention.self.{n}.bias"] = rand(H)
    W[p + "attention.output.dense.weight"] = rand(H, H, s=H ** -0.5); W[p + "attention.output.dense.bias"] = rand(H)
    W[p + "attention.output.LayerNorm.weight"] = 1.0 + rand(H, s=0.1); W[p + "attention.output.LayerNorm.bias"] = rand(H, s=0.1)
    W[p + "intermediate.dense.weight"] = rand(FF, H, s=0.1 * H ** -0.5); W[p + "intermediate.dense.bias"] = rand(FF, s=0.02)
    W[p + "output.dense.weight"] = rand(H, FF, s=FF ** -0.5); W[p + "output.dense.bias"] = rand(H)
    W[p + "output.LayerNorm.weight"] = 1.0 + rand(H, s=0.1); W[p + "output.LayerNorm.bias"] = rand(H, s=0.1)

# safetensors: 8-byte little-endian header length, JSON header, then the raw tensors
header, blobs, offset = {"__metadata__": {"format": "pt"}}, [], 0
for name, arr in W.items():
    data = np.ascontiguousarray(arr).tobytes()
    header["roberta." + name] = {"dtype": {np.float32: "F32", np.float16: "F16"}[arr.dtype.type],
                                 "shape": list(arr.shape), "data_offsets": [offset, offset + len(data)]}
    blobs.append(data); offset += len(data)
hj = json.dumps(header, separators=(",", ":")).encode()
hj += b" " * ((8 - len(hj) % 8) % 8)
with open(os.path.join(a.out, "model.safetensors"), "wb") as f:
    f.write(struct.pack("<Q", len(hj))); f.write(hj)
    for b in blobs:
        f.write(b)

if not a.no_gguf:
    w = gguf.GGUFWriter(os.path.join(a.out, "tiny-xlmr.gguf"), "bert")
    w.add_context_length(MAXPOS - 2); w.add_embedding_length(H); w.add_feed_forward_length(FF)
    w.add_block_count(L); w.add_head_count(NH); w.add_layer_norm_eps(EPS)
    w.add_causal_attention(False); w.add_pooling_type(gguf.PoolingType.CLS)
    w.add_tokenizer_model("t5"); w.add_tokenizer_pre("default")
    w.add_token_list(toks[:V]); w.add_token_scores(scores[:V]); w.add_token_types(types[:V])
    w.add_token_type_count(1)
    w.add_add_space_prefix(True); w.add_remove_extra_whitespaces(True)
    w.add_precompiled_charsmap(charsmap)
    for k, fn in [("bos", w.add_bos_token_id), ("eos", w.add_eos_token_id), ("unknown", w.add_unk_token_id),
                  ("seperator", w.add_sep_token_id), ("padding", w.add_pad_token_id), ("mask", w.add_mask_token_id)]:
        fn(F[f"tokenizer.ggml.{k}_token_id"].contents())
    w.add_add_bos_token(True); w.add_add_eos_token(True)
    g = lambda n: W[n]
    w.add_tensor("token_embd.weight", g("embeddings.word_embeddings.weight"))
    w.add_tensor("token_types.weight", g("embeddings.token_type_embeddings.weight"))
    w.add_tensor("position_embd.weight", g("embeddings.position_embeddings.weight")[2:])
    w.add_tensor("token_embd_norm.weight", g("embeddings.LayerNorm.weight"))
    w.add_tensor("token_embd_norm.bias", g("embeddings.LayerNorm.bias"))
    names = {"attn_q": "attention.self.query", "attn_k": "attention.self.key", "attn_v": "attention.self.value",
             "attn_output": "attention.output.dense", "attn_output_norm": "attention.output.LayerNorm",
             "ffn_up": "intermediate.dense", "ffn_down": "output.dense", "layer_output_norm": "output.LayerNorm"}
    for i in range(L):
        for gn, hn in names.items():
            for part in ("weight", "bias"):
                w.add_tensor(f"blk.{i}.{gn}.{part}", g(f"encoder.layer.{i}.{hn}.{part}"))
    w.write_header_to_file(); w.write_kv_data_to_file(); w.write_tensors_to_file(); w.close()
try:
    os.rename(a.out, final_out)  # replaces the empty folder the build system may have made
except OSError:
    import shutil
    if not os.path.exists(os.path.join(final_out, "model.safetensors")):
        raise
    shutil.rmtree(a.out)  # another build finished the same checkpoint first
print("wrote", final_out)
