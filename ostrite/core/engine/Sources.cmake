# What the parts below the facade share with it: the engine's services
# interface, the factory registration table, the message vocabulary and the
# tier-2 cache protocol. Relative to ostrite/core.
list(APPEND OSTRITE_CORE_SOURCES
    engine/DGEngineRegistrations.cpp
    engine/DGEngineServices.cpp
    engine/OstriteMessages.cpp)
