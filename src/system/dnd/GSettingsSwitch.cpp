/*
 * Reads and writes one boolean GSettings key, calling GIO through a table of function pointers
 * that the constructor obtains and that may be null. Both read() and write() first go through
 * open(), which yields a settings object only if the library, schema, key and type are all there,
 * and each releases that object when finished. A read answers before it returns. A successful
 * write answers later, once a separate thread has flushed the change, while a failed one answers
 * at once.
 */
#include "system/dnd/GSettingsSwitch.h"

#include "platform/LazyLibrary.h"

#include <QObject>
#include <QThread>

#include <gio/gio.h>

#include <utility>

namespace dnd {

// GIO is loaded when the desktop's settings are first read: it and the libraries it needs are
// not loaded at launch.
struct Gio {
    // decltype takes each signature from GIO's own header, so calls are type-checked without
    // linking to the library.
    decltype(&::g_settings_get_user_value) g_settings_get_user_value = nullptr;
    decltype(&::g_variant_unref) g_variant_unref = nullptr;
    decltype(&::g_settings_get_boolean) g_settings_get_boolean = nullptr;
    decltype(&::g_object_unref) g_object_unref = nullptr;
    decltype(&::g_settings_reset) g_settings_reset = nullptr;
    decltype(&::g_settings_set_boolean) g_settings_set_boolean = nullptr;
    decltype(&::g_settings_sync) g_settings_sync = nullptr;
    decltype(&::g_settings_schema_source_get_default) g_settings_schema_source_get_default =
        nullptr;
    decltype(&::g_settings_schema_source_lookup) g_settings_schema_source_lookup = nullptr;
    decltype(&::g_settings_schema_has_key) g_settings_schema_has_key = nullptr;
    decltype(&::g_settings_schema_get_key) g_settings_schema_get_key = nullptr;
    decltype(&::g_variant_type_equal) g_variant_type_equal = nullptr;
    decltype(&::g_settings_schema_key_get_value_type) g_settings_schema_key_get_value_type =
        nullptr;
    decltype(&::g_settings_new_full) g_settings_new_full = nullptr;
    decltype(&::g_settings_schema_key_unref) g_settings_schema_key_unref = nullptr;
    decltype(&::g_settings_schema_unref) g_settings_schema_unref = nullptr;

    // Null when GIO or one of its functions is missing.
    static const Gio* load() {
        return LazyLibrary::load<Gio>("libgio-2.0.so.0", [](LazyLibrary& library, Gio& f) {
            return POMARI_RESOLVE(library, f, g_settings_get_user_value) &&
                   POMARI_RESOLVE(library, f, g_variant_unref) &&
                   POMARI_RESOLVE(library, f, g_settings_get_boolean) &&
                   POMARI_RESOLVE(library, f, g_object_unref) &&
                   POMARI_RESOLVE(library, f, g_settings_reset) &&
                   POMARI_RESOLVE(library, f, g_settings_set_boolean) &&
                   POMARI_RESOLVE(library, f, g_settings_sync) &&
                   POMARI_RESOLVE(library, f, g_settings_schema_source_get_default) &&
                   POMARI_RESOLVE(library, f, g_settings_schema_source_lookup) &&
                   POMARI_RESOLVE(library, f, g_settings_schema_has_key) &&
                   POMARI_RESOLVE(library, f, g_settings_schema_get_key) &&
                   POMARI_RESOLVE(library, f, g_variant_type_equal) &&
                   POMARI_RESOLVE(library, f, g_settings_schema_key_get_value_type) &&
                   POMARI_RESOLVE(library, f, g_settings_new_full) &&
                   POMARI_RESOLVE(library, f, g_settings_schema_key_unref) &&
                   POMARI_RESOLVE(library, f, g_settings_schema_unref);
        });
    }
};

namespace {
// Null when the schema is not installed, lacks the key or holds another type there.
GSettings* open(const Gio* gio, const char* schemaId, const char* keyName) {
    // Tested here for both callers: once open() has returned an object, m_gio is known to be
    // non-null.
    if (!gio)
        return nullptr;
    GSettingsSchemaSource* source = gio->g_settings_schema_source_get_default();
    if (!source)
        return nullptr;
    // TRUE also searches the parent sources, so a schema in any of the data directories is found.
    // Looking it up first matters because GIO aborts the program when asked for settings of an
    // unknown schema.
    GSettingsSchema* schema = gio->g_settings_schema_source_lookup(source, schemaId, TRUE);
    if (!schema)
        return nullptr;
    GSettings* settings = nullptr;
    // Asking for a key the schema lacks is a fatal error in GIO, so its presence is checked first.
    if (gio->g_settings_schema_has_key(schema, keyName)) {
        GSettingsSchemaKey* key = gio->g_settings_schema_get_key(schema, keyName);
        if (gio->g_variant_type_equal(gio->g_settings_schema_key_get_value_type(key),
                                      G_VARIANT_TYPE_BOOLEAN))
            settings = gio->g_settings_new_full(schema, nullptr, nullptr);
        gio->g_settings_schema_key_unref(key);
    }
    // The settings object holds its own reference to the schema, so this one can be dropped.
    gio->g_settings_schema_unref(schema);
    return settings;
}
} // namespace

GSettingsSwitch::GSettingsSwitch(QDBusConnection bus, QObject* context, QByteArray schema,
                                 QByteArray key, bool inverted)
    : Switch(std::move(bus), context), m_gio(Gio::load()), m_schema(std::move(schema)),
      m_key(std::move(key)), m_inverted(inverted) {}

void GSettingsSwitch::read(Read done) {
    GSettings* settings = open(m_gio, m_schema.constData(), m_key.constData());
    if (!settings) {
        done(std::nullopt);
        return;
    }
    // Returns null when the person never set the key. That is kept apart from the value, so that
    // write() can later restore "not set" rather than store a copy of the default.
    GVariant* user = m_gio->g_settings_get_user_value(settings, m_key.constData());
    const bool unset = user == nullptr;
    if (user)
        m_gio->g_variant_unref(user);
    const bool value = m_gio->g_settings_get_boolean(settings, m_key.constData());
    m_gio->g_object_unref(settings);
    // With an inverted key, a stored true (notifications show) gives true != true, so
    // do-not-disturb is off; a stored false gives on.
    done(Setting{value != m_inverted, unset});
}

void GSettingsSwitch::write(const Setting& setting, Written done) {
    GSettings* settings = open(m_gio, m_schema.constData(), m_key.constData());
    if (!settings) {
        done(false);
        return;
    }
    bool ok = true;
    // A reset hands the key back to its default and reports no result, so ok stays true. Otherwise
    // the value is turned round as in read(): on with an inverted key stores false. Setting fails
    // when the key is not writable.
    if (setting.unset)
        m_gio->g_settings_reset(settings, m_key.constData());
    else
        ok = m_gio->g_settings_set_boolean(settings, m_key.constData(), setting.on != m_inverted);
    m_gio->g_object_unref(settings);
    if (!ok) {
        done(false);
        return;
    }
    // The write reaches the store asynchronously; g_settings_sync() waits until it is there,
    // after which every reader, the notification server too, reads the new value. It blocks,
    // hence its own thread.
    QThread* sync = QThread::create([flush = m_gio->g_settings_sync] { flush(); });
    // With m_context as receiver, done runs in that object's thread and is dropped if the object
    // is destroyed first.
    QObject::connect(sync, &QThread::finished, m_context, [done = std::move(done)] { done(true); });
    // The thread object has no parent, so it deletes itself once finished.
    QObject::connect(sync, &QThread::finished, sync, &QObject::deleteLater);
    sync->start();
}

} // namespace dnd
