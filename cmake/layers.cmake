# Helpers shared by the folders' CMakeLists.

# World code must give bit-identical results for a seed at every optimisation
# level: no contraction into fused multiply-adds, no fast-math.
function(ostrelund_deterministic_fp target)
  target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
endfunction()
