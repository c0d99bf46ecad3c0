// The merged data set's lifetime; see phases.h.
#include "velmar/phases.h"

#include <cstdlib>

namespace varnel2 {

// Sets up, trims and releases the merged data set. Preinit has to come first, since cleanup reads
// the pointers it nulls; cleanup ends by calling it again, so a second call frees only nulls.
// Whether id_bytes is set decides who owns the ID strings: only without it are they freed one by
// one.
void VelmarDataPreinit(VelmarDataStruct* data) {
  data->ids = nullptr;
  data->z = nullptr;
  data->n = nullptr;
  data->variant_ct = 0;
  data->trait_ct = 0;
  data->id_bytes = nullptr;
  data->alleles = nullptr;
  data->extras = nullptr;
}

void VelmarDataDropId(VelmarDataStruct* data, uint64_t r) {
  if (!data->id_bytes) free(data->ids[r]);
}

void VelmarDataCleanup(VelmarDataStruct* data) {
  if (data->ids && !data->id_bytes) {
    for (uint64_t r = 0; r < data->variant_ct; ++r) free(data->ids[r]);
  }
  free(data->ids);
  free(data->id_bytes);
  free(data->z);
  free(data->n);
  free(data->alleles);
  if (data->extras) VelmarTraitExtrasCleanup(data->extras);
  free(data->extras);
  VelmarDataPreinit(data);
}

namespace {

template <class T>
void ShrinkArray(T** array, uint64_t ct) {
  // A zero count leaves the array alone: realloc to size 0 may free the block and return null, and
  // *array would then dangle.
  if (!*array || !ct) return;
  T* smaller = static_cast<T*>(realloc(*array, ct * sizeof(T)));
  if (smaller) *array = smaller;
}

}  // namespace

void VelmarDataShrink(VelmarDataStruct* data) {
  ShrinkArray(&data->ids, data->variant_ct);
  ShrinkArray(&data->z, data->variant_ct * data->trait_ct);
  ShrinkArray(&data->n, data->variant_ct * data->trait_ct);
  ShrinkArray(&data->alleles, 2 * data->variant_ct);
  if (data->extras) VelmarTraitExtrasShrink(data->extras, data->variant_ct);
}

}  // namespace varnel2
