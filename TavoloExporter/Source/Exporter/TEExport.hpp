#pragma once
// TE_EXPORT marks the classes, functions and values that the exporter
// library exports; everything else in it is built with hidden visibility.

#define TE_EXPORT __attribute__((visibility("default")))
