#include "payload.h"

#include <cstdio>
#include <cstring>

extern const unsigned char* const payload_blob;

void payload_init() {
  const unsigned char* cursor = payload_blob;
  for (int i = 0; i < PAYLOAD_COUNT; ++i) {
    payload_data[i] = cursor;
    cursor += payload_sizes[i];
  }
}

int payload_find(const char* name) {
  for (int i = 0; i < PAYLOAD_COUNT; ++i)
    if (std::strcmp(payload_names[i], name) == 0) return i;
  return -1;
}
