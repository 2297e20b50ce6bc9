// avmhost's frame reader (the quad and the six frames), grey and in colour.
#include "fuzz/fuzz_support.h"
#include "tools/avmhost/host_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ResetConfiguration();
  const std::string path = fuzz::WriteFile("frame.bmp", data, size);
  for (int channels : {1, 3}) {
    HostImage img;
    std::string why;
    if (HostImage_ReadBmp(path, &img, channels, &why)) {
      // A picture read whole: its size is what the header says it is.
      if (img.width < 1 || img.height < 1 || img.channels != channels ||
          img.data.size() != static_cast<size_t>(img.width) * img.height * channels)
        __builtin_trap();
    } else if (why.empty()) {
      __builtin_trap();  // every refusal says why
    }
  }
  return 0;
}
