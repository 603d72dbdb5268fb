#pragma once

#include <QByteArray>
#include <QString>

// The configuration of a private session bus listening in dir. No service directories: a name
// nobody owns must not start a real daemon (a notification server, a panel) on demand.
inline QByteArray privateBusConfig(const QString& dir) {
    return QByteArray(R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
        .replace("@DIR@", dir.toUtf8());
}
