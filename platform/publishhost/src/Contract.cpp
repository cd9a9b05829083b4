// Key functions of the contract classes: one vtable each, in this library,
// shared by the host and every plug-in.
#include "publishhost/KVWPublishServiceProtocol.hpp"

KVWHostPhoto::~KVWHostPhoto() = default;
KVWHostRendition::~KVWHostRendition() = default;
KVWPhotoShare::~KVWPhotoShare() = default;
KVWHostOperation::~KVWHostOperation() = default;
KVWPhotoDBProtocol::~KVWPhotoDBProtocol() = default;
KVWPluginManagerProtocol::~KVWPluginManagerProtocol() = default;
KVWEmbeddedSettingsProtocol::~KVWEmbeddedSettingsProtocol() = default;
KVWPublishServiceProtocol::~KVWPublishServiceProtocol() = default;
KVWPluginSettingsProtocol::~KVWPluginSettingsProtocol() = default;
