# The scripting area: event descriptors, the coercion handler and object
# specifiers.
list(APPEND FND_SOURCES
    src/scripting/ScriptingBuiltinCoercions.cpp
    src/scripting/ScriptingCoercionHandler.cpp
    src/scripting/ScriptingDescriptor.cpp
    src/scripting/ScriptingSpecifier.cpp
)
list(APPEND FND_TEST_SOURCES
    tests/scripting/CoercionHandlerTest.cpp
    tests/scripting/DescriptorTest.cpp
    tests/scripting/IndexSpecifierTest.cpp
)
