/*
 * Gives sketches pin constants and calls with C linkage, so C and C++ sources share them.
 */
#pragma once
#define HIGH 1
#define LOW 0
#define INPUT 0
#define OUTPUT 1
#define LED_BUILTIN 13

#ifdef __cplusplus
extern "C" {
#endif
void pinMode(unsigned char pin, unsigned char mode);
void digitalWrite(unsigned char pin, unsigned char val);
unsigned char digitalRead(unsigned char pin);
void delay(unsigned long ms);
#ifdef __cplusplus
}
#endif
