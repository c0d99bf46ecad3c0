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

namespace varnel2 {

void VelmarPrepareTrait(const double* omega, uint32_t t, VelmarCtxStruct* ctx) {
  const uint32_t ct = ctx->trait_ct;
  const double ott = omega[t * ct + t];
  for (uint32_t j = 0; j < ct; ++j) {
    ctx->omega_ratio[j] = omega[j * ct + t] / ott;
    for (uint32_t k = 0; k < ct; ++k) {
      ctx->omega_cond[j * ct + k] =
          omega[j * ct + k] - omega[k * ct + t] * omega[j * ct + t] / ott;
    }
  }
  ctx->cur_trait = t;
}

namespace {

// Hot leaf: the estimates of variants [first, end) for the current trait.
// kCt fixes trait_ct at compile time (0: read it from the context), so for
// the usual 2 to 4 traits every loop is unrolled; the operations and their
// order do not depend on kCt. W is built straight into the left half of
// the inversion's augmented matrix [W | I] and W^-1 read from its right
// half, so nothing is copied; sqrt(N_i N_j) is computed once per pair
// (the product commutes exactly). Nothing allocates. Returns the number of
// singular weight matrices.
template <uint32_t kCt>
uint32_t EstimateRange(const VelmarCtxStruct* ctx, uint64_t first,
                       uint64_t end, double* scratch) {
  const uint32_t ct = kCt ? kCt : ctx->trait_ct, t = ctx->cur_trait;
  const uint32_t w = 2 * ct;
  const double* __restrict cond = ctx->omega_cond;
  const double* __restrict ratio = ctx->omega_ratio;
  const double* __restrict sigma = ctx->sigma;
  double* __restrict aug = scratch + ct * ct;
  double* __restrict u = aug + 2 * ct * ct;
  uint32_t singular = 0;
  for (uint64_t v = first; v < end; ++v) {
    const double* zv = ctx->z + v * ct;
    const double* nv = ctx->n + v * ct;
    for (uint32_t i = 0; i < ct; ++i) {
      aug[i * w + i] = cond[i * ct + i] + sigma[i * ct + i] / std::sqrt(nv[i] * nv[i]);
      aug[i * w + ct + i] = 1.0;
      for (uint32_t j = i + 1; j < ct; ++j) {
        const double root = std::sqrt(nv[i] * nv[j]);
        aug[i * w + j] = cond[i * ct + j] + sigma[i * ct + j] / root;
        aug[j * w + i] = cond[j * ct + i] + sigma[j * ct + i] / root;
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
      num += (zv[j] / std::sqrt(nv[j])) * u[j];
      den += ratio[j] * u[j];
    }
    *beta = num / den;
    *se = std::sqrt(1.0 / den);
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

// The blocks of the phase, one per trait in order; 0, or 1 after the
// diagonal check's or the thread-creation message.
int EstimateTraits(const double* omega, double* scratch,
                   VelmarPhaseStruct* phase, VelmarCtxStruct* ctx) {
  const uint32_t tct = ctx->trait_ct;
  for (uint32_t t = 0; t < tct; ++t) {
    if (VelmarCheckOmegaDiagonal(tct, omega, t)) return 1;
    VelmarPrepareTrait(omega, t, ctx);
    auto owner = [&](uint64_t first, uint64_t end) {
      uint32_t singular;
      VelmarComputeRange(ctx, first, end, scratch, &singular);
      __atomic_fetch_add(&ctx->singular_ct, singular, __ATOMIC_RELAXED);
    };
    if (VelmarPhaseBlock(phase, ctx->variant_ct, t + 1 == tct, owner)) return 1;
  }
  return 0;
}

}  // namespace

int VelmarComputeEstimates(const VelmarDataStruct* data, const double* sigma,
                           const double* omega, uint32_t thread_ct,
                           double* omega_cond, double* omega_ratio,
                           double* beta, double* se) {
  VelmarCtxStruct ctx = {data->z,    data->n,          sigma,
                         omega_cond, omega_ratio,      data->variant_ct,
                         data->trait_ct, beta,         se,
                         0,          0,                0};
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
    fprintf(stderr,
            "Warning: %u (variant, trait) pairs had a singular weight matrix; "
            "reported as NA.\n",
            ctx.singular_ct);
  }
  return 0;
}

}  // namespace varnel2
