import os

# pandas is the reference, and NumPy under it picks its AVX-512 kernels where the processor has
# them: those order the ties of an unstable sort otherwise and round a few powers differently in
# the last place. The portable kernels give the same reference on every machine.
os.environ.setdefault(
    "NPY_DISABLE_CPU_FEATURES",
    "AVX512F AVX512CD AVX512_KNL AVX512_KNM AVX512_SKX AVX512_CLX AVX512_CNL AVX512_ICL AVX512_SPR",
)
