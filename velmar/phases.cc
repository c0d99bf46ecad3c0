// The merged data set's lifetime; see phases.h.
#include "velmar/phases.h"

#include <cstdlib>

namespace varnel2 {

void VelmarDataPreinit(VelmarDataStruct* data) {
  data->ids = nullptr;
  data->z = nullptr;
  data->n = nullptr;
  data->variant_ct = 0;
  data->trait_ct = 0;
}

void VelmarDataCleanup(VelmarDataStruct* data) {
  if (data->ids) {
    for (uint64_t r = 0; r < data->variant_ct; ++r) free(data->ids[r]);
    free(data->ids);
  }
  free(data->z);
  free(data->n);
  VelmarDataPreinit(data);
}

}  // namespace varnel2
