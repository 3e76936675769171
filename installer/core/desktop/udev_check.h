// Checks that the udev rules which give users access to Kestro boards are
// installed, and says how to put them in place when they are not.
#pragma once

#include <cstddef>
#include <string>

#include "kestrokit_vendor.h"
#include "udev_rules.h"

constexpr std::size_t UDEV_ERROR_SIZE = 4096;
inline constexpr const char* UDEV_RULES_PATH = KESTROKIT_RULES_PATH;
inline constexpr const char* UDEV_TEMP_COPY_PATH = "/tmp/" KESTROKIT_RULES_NAME;
inline constexpr const char* UDEV_RULES_DOWNLOAD = KESTROKIT_RULES_URL;

/// Compares the installed rules file with the payload's copy. True when
/// they are equal; otherwise false with `problem` set to what is wrong and
/// how to mend it (cut at 4095 characters). Before advising "sudo cp",
/// writes the reference copy to UDEV_TEMP_COPY_PATH.
bool udev_check(std::string* problem);

/// Writes the reference rules to the temporary copy, mode 0644, never
/// through a link and never giving up the name: created only while the name
/// is free; an earlier copy that is this user's own regular file is left
/// alone when it is right and rewritten in place when it is not. True when
/// every byte is there.
bool udev_write_temp_copy(const unsigned char* bytes, std::size_t size);
