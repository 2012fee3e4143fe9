// The Secret Service vault (libsecret over the session D-Bus). The raw calls may block for as long
// as D-Bus lets them, so make_system_vault wraps them in a time limit.
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>

#include "vault/vault.h"

namespace ambrel {
namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {"app.ambrel.Credential",
                                   SECRET_SCHEMA_NONE,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

[[noreturn]] void fail(const char* what, GError* error) {
    std::string text = std::string(what) + ": " + (error && error->message ? error->message : "unknown error");
    if (error) g_error_free(error);
    throw VaultError(text);
}

class SecretVault final : public Vault {
public:
    bool available() const override {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (bus && *bus) return true;
        const char* run = std::getenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        return run && *run && std::filesystem::exists(std::filesystem::path(run) / "bus", ec);
    }

    std::optional<std::string> get(const std::string& service, const std::string& key) override {
        GError* error = nullptr;
        gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "key",
                                                   key.c_str(), nullptr);
        if (error) fail("secret lookup failed", error);
        if (!value) return std::nullopt;
        std::string out(value);
        secret_password_free(value);
        return out;
    }

    void set(const std::string& service, const std::string& key, const std::string& value) override {
        GError* error = nullptr;
        std::string label = "Ambrel " + key;
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
                                   "service", service.c_str(), "key", key.c_str(), nullptr);
        if (error) fail("secret store failed", error);
    }

    void remove(const std::string& service, const std::string& key) override {
        GError* error = nullptr;
        secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "key", key.c_str(),
                                   nullptr);
        if (error) fail("secret clear failed", error);
    }
};

}  // namespace

std::unique_ptr<Vault> make_system_vault(int limit_ms) {
    return with_time_limit(std::make_shared<SecretVault>(), limit_ms);
}

}  // namespace ambrel
