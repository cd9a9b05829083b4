#include "fnd/Object.hpp"
