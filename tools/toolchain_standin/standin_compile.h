// The stand-in compiler: a source and every header it reaches read and
// checked as gcc would, then an object, a preprocessed text or a
// dependency file written.
#pragma once

#include "standin_args.h"
#include "standin_run.h"

namespace standin {

/// Compiles the one input of `args` (or preprocesses it, with -E): a source
/// or header that is missing, or brackets, comments and literals that do
/// not close, fail with gcc's words on standard error. The exit status.
int compile_source(const Run& run, const Args& args);

}  // namespace standin
