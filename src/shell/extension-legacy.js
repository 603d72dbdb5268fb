// GNOME Shell 43 and 44: the extension as a legacy module.
/* exported init */
const {Clutter, Gio, GLib, St} = imports.gi;
const ExtensionUtils = imports.misc.extensionUtils;
const Main = imports.ui.main;
const PanelMenu = imports.ui.panelMenu;
const PopupMenu = imports.ui.popupMenu;

class PomariExtension {
    constructor(meta) {
        this._path = meta.path;
        this._indicator = null;
    }

    enable() {
        const {PomariIndicator} = ExtensionUtils.getCurrentExtension().imports.indicator;
        this._indicator = new PomariIndicator(
            {Clutter, Gio, GLib, St, Main, PanelMenu, PopupMenu}, this._path);
    }

    disable() {
        this._indicator?.destroy();
        this._indicator = null;
    }
}

function init(meta) {
    return new PomariExtension(meta);
}
