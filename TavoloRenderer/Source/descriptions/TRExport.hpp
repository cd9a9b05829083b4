#pragma once
// TR_EXPORT marks the classes and functions that the renderer library
// exports; everything else in it is built with hidden visibility.
// Errors: none (a macro).

#define TR_EXPORT __attribute__((visibility("default")))
