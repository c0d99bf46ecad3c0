// Per-variant multi-trait estimates (see estimates.h for the contract).
#include "velmar/estimates.h"

#include <cmath>
#include <cstdlib>

#include "foundation/errors.h"
#include "foundation/thread_group.h"
#include "velmar/matrix.h"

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

// Hot leaf: one variant's estimate for the current trait. Everything lives
// in the thread's scratch (W, then the inversion's augmented matrix, then
// u), so the loop over variants never allocates. Returns 1 when W is
// singular.
static uint32_t EstimateVariant(const VelmarCtxStruct* ctx, uint64_t v,
                                double* scratch) {
  const uint32_t ct = ctx->trait_ct, t = ctx->cur_trait;
  const double* zv = ctx->z + v * ct;
  const double* nv = ctx->n + v * ct;
  const double* cond = ctx->omega_cond;
  const double* ratio = ctx->omega_ratio;
  double* w = scratch;
  double* aug = scratch + ct * ct;
  double* u = aug + 2 * ct * ct;
  for (uint32_t i = 0; i < ct; ++i) {
    for (uint32_t j = 0; j < ct; ++j) {
      w[i * ct + j] =
          cond[i * ct + j] + ctx->sigma[i * ct + j] / std::sqrt(nv[i] * nv[j]);
    }
  }
  double* beta = ctx->beta + v * ct + t;
  double* se = ctx->se + v * ct + t;
  if (VelmarInvertMatrix(ct, w, aug)) {
    *beta = NotAvailable();
    *se = NotAvailable();
    return 1;
  }
  for (uint32_t i = 0; i < ct; ++i) {
    double s = 0;
    for (uint32_t k = 0; k < ct; ++k) s += w[k * ct + i] * ratio[k];
    u[i] = s;
  }
  double num = 0, den = 0;
  for (uint32_t j = 0; j < ct; ++j) {
    num += (zv[j] / std::sqrt(nv[j])) * u[j];
    den += ratio[j] * u[j];
  }
  *beta = num / den;
  *se = std::sqrt(1.0 / den);
  return 0;
}

void VelmarComputeRange(const VelmarCtxStruct* ctx, uint64_t first,
                        uint64_t end, double* scratch, uint32_t* singular_ct) {
  uint32_t singular = 0;
  for (uint64_t v = first; v < end; ++v) {
    singular += EstimateVariant(ctx, v, scratch);
  }
  *singular_ct = singular;
}

void* VelmarThread(void* arg) {
  ThreadGroupFuncArgStruct* a = static_cast<ThreadGroupFuncArgStruct*>(arg);
  ThreadGroupMainStruct* g = &a->sharedp->m;
  VelmarCtxStruct* ctx = static_cast<VelmarCtxStruct*>(g->work_ctx);
  const uint64_t tidx = a->tidx, parts = g->worker_ct + 1;
  double* scratch = static_cast<double*>(
      malloc(VelmarEstimateScratchCt(ctx->trait_ct) * sizeof(double)));
  while (true) {
    if (scratch) {
      const uint64_t n = ctx->variant_ct;
      uint32_t singular;
      VelmarComputeRange(ctx, tidx * n / parts, (tidx + 1) * n / parts,
                         scratch, &singular);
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

}  // namespace varnel2
