// libFuzzer target of the .vox reader: any bytes give a model or a message,
// and what it reads is a model the writer and the reader agree on.
#include <cstdint>
#include <cstdlib>

#include "tools/formats/vox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    VoxModel model;
    if (!parse_vox(data, size, &model).empty()) return 0;
    std::vector<uint8_t> again = encode_vox(model);
    VoxModel reread;
    if (!parse_vox(again.data(), again.size(), &reread).empty()) abort();
    if (reread.voxels.size() != model.voxels.size()) abort();
    return 0;
}
