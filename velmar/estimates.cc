// Per-variant multi-trait estimates (see estimates.h for the contract).
#include "velmar/estimates.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "foundation/errors.h"
#include "foundation/thread_group.h"
#include "velmar/matrix.h"
#include "velmar/omega.h"
#include "velmar/parallel.h"
#include "velmar/phases.h"
#include "velmar/run_log.h"

namespace varnel2 {

void VelmarPrepareTrait(const double* omega, uint32_t t, VelmarCtxStruct* ctx) {
  const uint32_t ct = ctx->trait_ct;
  const double ott = omega[t * ct + t];
  double* ratio = ctx->omega_ratio + static_cast<uint64_t>(t) * ct;
  double* cond = ctx->omega_cond + static_cast<uint64_t>(t) * ct * ct;
  for (uint32_t j = 0; j < ct; ++j) {
    ratio[j] = omega[j * ct + t] / ott;
    for (uint32_t k = 0; k < ct; ++k) {
      cond[j * ct + k] = omega[j * ct + k] - omega[k * ct + t] * omega[j * ct + t] / ott;
    }
  }
}

namespace {

// The terms of variant v that every target trait shares: sv[i][j] =
// Sigma[i][j] / sqrt(N_i N_j) (sqrt(N_i N_j) once per pair: the product
// commutes exactly) and zs[j] = Z_j / sqrt(N_j).
template <uint32_t kCt>
inline void SharedTerms(const double* __restrict sigma, const double* zv,
                        const double* nv, uint32_t trait_ct, double* __restrict sv,
                        double* __restrict zs) {
  const uint32_t ct = kCt ? kCt : trait_ct;
  for (uint32_t i = 0; i < ct; ++i) {
    sv[i * ct + i] = sigma[i * ct + i] / std::sqrt(nv[i] * nv[i]);
    for (uint32_t j = i + 1; j < ct; ++j) {
      const double root = std::sqrt(nv[i] * nv[j]);
      sv[i * ct + j] = sigma[i * ct + j] / root;
      sv[j * ct + i] = sigma[j * ct + i] / root;
    }
  }
  for (uint32_t j = 0; j < ct; ++j) zs[j] = zv[j] / std::sqrt(nv[j]);
}

// Hot leaf: the estimates of variants [first, end) for the block's traits.
// kCt fixes trait_ct at compile time (0: read it from the context), so for
// the usual 2 to 4 traits every loop is unrolled; the operations and their
// order do not depend on kCt. Per variant the shared terms are computed
// once; per trait W is built straight into the left half of the
// inversion's augmented matrix [W | I] and W^-1 read from its right half,
// so nothing is copied. Nothing allocates. Returns the number of singular
// weight matrices.
template <uint32_t kCt>
uint32_t EstimateRange(const VelmarCtxStruct* ctx, uint64_t first,
                       uint64_t end, double* scratch) {
  const uint32_t ct = kCt ? kCt : ctx->trait_ct;
  const uint32_t w = 2 * ct;
  double* __restrict sv = scratch;
  double* __restrict aug = sv + ct * ct;
  double* __restrict u = aug + 2 * ct * ct;
  double* __restrict zs = u + ct;
  uint32_t singular = 0;
  for (uint64_t v = first; v < end; ++v) {
    SharedTerms<kCt>(ctx->sigma, ctx->z + v * ct, ctx->n + v * ct, ct, sv, zs);
    for (uint32_t t = ctx->first_trait; t < ctx->end_trait; ++t) {
      const double* __restrict cond = ctx->omega_cond + static_cast<uint64_t>(t) * ct * ct;
      const double* __restrict ratio = ctx->omega_ratio + static_cast<uint64_t>(t) * ct;
      for (uint32_t i = 0; i < ct; ++i) {
        aug[i * w + i] = cond[i * ct + i] + sv[i * ct + i];
        aug[i * w + ct + i] = 1.0;
        for (uint32_t j = i + 1; j < ct; ++j) {
          aug[i * w + j] = cond[i * ct + j] + sv[i * ct + j];
          aug[j * w + i] = cond[j * ct + i] + sv[j * ct + i];
          aug[i * w + ct + j] = 0.0;
          aug[j * w + ct + i] = 0.0;
        }
      }
      double* beta = ctx->beta + v * ct + t;
      double* se = ctx->se + v * ct + t;
      if (VelmarGaussJordan<kCt>(ct, aug)) {
        *beta = NotAvailable();
        *se = NotAvailable();
        ++singular;
        continue;
      }
      for (uint32_t i = 0; i < ct; ++i) {
        double s = 0;
        for (uint32_t k = 0; k < ct; ++k) s += aug[k * w + ct + i] * ratio[k];
        u[i] = s;
      }
      double num = 0, den = 0;
      for (uint32_t j = 0; j < ct; ++j) {
        num += zs[j] * u[j];
        den += ratio[j] * u[j];
      }
      *beta = num / den;
      *se = std::sqrt(1.0 / den);
    }
  }
  return singular;
}

}  // namespace

void VelmarComputeRange(const VelmarCtxStruct* ctx, uint64_t first,
                        uint64_t end, double* scratch, uint32_t* singular_ct) {
  switch (ctx->trait_ct) {
    case 2:
      *singular_ct = EstimateRange<2>(ctx, first, end, scratch);
      break;
    case 3:
      *singular_ct = EstimateRange<3>(ctx, first, end, scratch);
      break;
    case 4:
      *singular_ct = EstimateRange<4>(ctx, first, end, scratch);
      break;
    default:
      *singular_ct = EstimateRange<0>(ctx, first, end, scratch);
  }
}

void* VelmarThread(void* arg) {
  ThreadGroupFuncArgStruct* a = static_cast<ThreadGroupFuncArgStruct*>(arg);
  ThreadGroupMainStruct* g = &a->sharedp->m;
  VelmarCtxStruct* ctx = static_cast<VelmarCtxStruct*>(g->work_ctx);
  const uint32_t tidx = a->tidx, slice_ct = g->worker_ct + 1;
  double* scratch = static_cast<double*>(
      malloc(VelmarEstimateScratchCt(ctx->trait_ct) * sizeof(double)));
  while (true) {
    if (scratch) {
      const uint64_t n = ctx->variant_ct;
      uint32_t singular;
      VelmarComputeRange(ctx, VelmarSliceStart(n, tidx, slice_ct),
                         VelmarSliceStart(n, tidx + 1, slice_ct), scratch,
                         &singular);
      if (singular) {
        __atomic_fetch_add(&ctx->singular_ct, singular, __ATOMIC_RELAXED);
      }
    } else {
      __atomic_store_n(&ctx->scratch_fail, 1, __ATOMIC_RELAXED);
    }
    if (THREAD_BLOCK_FINISH(a)) break;
  }
  free(scratch);
  return nullptr;
}

namespace {

// Omega's diagonal is checked trait by trait in order (the first trait
// that fails is the one reported) and every trait prepared; then one block
// computes all traits. 0, or 1 after the diagonal check's or the
// thread-creation message.
int EstimateTraits(const double* omega, double* scratch,
                   VelmarPhaseStruct* phase, VelmarCtxStruct* ctx) {
  const uint32_t tct = ctx->trait_ct;
  for (uint32_t t = 0; t < tct; ++t) {
    if (VelmarCheckOmegaDiagonal(tct, omega, t)) return 1;
    VelmarPrepareTrait(omega, t, ctx);
  }
  ctx->first_trait = 0;
  ctx->end_trait = tct;
  auto owner = [&](uint64_t first, uint64_t end) {
    uint32_t singular;
    VelmarComputeRange(ctx, first, end, scratch, &singular);
    __atomic_fetch_add(&ctx->singular_ct, singular, __ATOMIC_RELAXED);
  };
  return VelmarPhaseBlock(phase, ctx->variant_ct, true, owner);
}

}  // namespace

int VelmarComputeEstimates(const VelmarDataStruct* data, const double* sigma,
                           const double* omega, uint32_t thread_ct,
                           double* omega_cond, double* omega_ratio,
                           double* beta, double* se) {
  VelmarCtxStruct ctx = {data->z,    data->n,          sigma,
                         omega_cond, omega_ratio,      data->variant_ct,
                         data->trait_ct, beta,         se,
                         0,          0,                0, 0};
  double* scratch = static_cast<double*>(
      malloc(VelmarEstimateScratchCt(data->trait_ct) * sizeof(double)));
  if (!scratch) {
    fputs("Error: out of memory.\n", stderr);
    return 1;
  }
  VelmarPhaseStruct phase;
  VelmarPhaseBegin(thread_ct, true, &ctx, VelmarThread, &phase);
  int rc = EstimateTraits(omega, scratch, &phase, &ctx);
  VelmarPhaseEnd(&phase);
  free(scratch);
  if (rc) return 1;
  if (ctx.scratch_fail) {
    // A worker without scratch computed nothing; its slices are not valid.
    fputs("Error: out of memory.\n", stderr);
    return 1;
  }
  if (ctx.singular_ct) {
    VelmarLogWarning(
            "Warning: %u (variant, trait) pairs had a singular weight matrix; "
            "reported as NA.\n",
            ctx.singular_ct);
  }
  return 0;
}

}  // namespace varnel2
