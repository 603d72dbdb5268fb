#include "lang/Translate.h"

#include "lang/Lang.h"

QString L(const QString& key) {
    return Lang::shared().translate(key);
}

QString formatTranslation(const QString& key, const QList<FormatArg>& args) {
    Lang& lang = Lang::shared();
    // Two separate holds of the lock: a reload in between may pair the new table with the old
    // locale for this one call, which is harmless.
    const QString pattern = lang.translate(key);
    return formatString(pattern, args, lang.locale());
}

QString LN(const QString& key, qint64 n) {
    if (n == 1) {
        Lang& lang = Lang::shared();
        if (const std::optional<QString> one = lang.tableFor(key + QStringLiteral("#one")))
            return formatString(*one, {FormatArg(1)}, lang.locale());
    }
    return formatTranslation(key, {FormatArg(n)});
}
