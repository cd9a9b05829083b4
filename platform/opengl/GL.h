#pragma once
// The OpenGL headers for implementation files and drawing code: the
// compatibility-profile API with prototypes, its extensions and GLU. There is
// no loader: every entry point used is one that libOpenGL exports (the core
// names up to 4.5, so shader calls use glCreateShader, glUseProgram and their
// core 2.0 companions, not the ARB object names).
// Public headers of the gl library never include this file.

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>
