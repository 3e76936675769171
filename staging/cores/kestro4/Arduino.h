// Arduino API for the kestro4 core
#pragma once
#include "wiring.h"

#ifdef __cplusplus
extern "C" {
#endif
void setup(void);
void loop(void);
void yield(void);
#ifdef __cplusplus
}
#endif
