// Where the udev rules that let users open Kestro boards live. The installer
// checks the file there, and the tools name it when a board is refused, so
// both must agree on it.
#pragma once

// Literals rather than constants: they are joined into the programs' fixed
// texts (format strings among them) when those are compiled.

/// The rules file's name, as the add-on and the download carry it.
#define KESTROKIT_RULES_NAME "00-kestro.rules"
/// The folder udev reads the machine's own rules from.
#define KESTROKIT_RULES_DIR "/etc/udev/rules.d"
/// Where the rules file is installed.
#define KESTROKIT_RULES_PATH KESTROKIT_RULES_DIR "/" KESTROKIT_RULES_NAME
