<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Voskmere</source>
        <translation>Voskmere</translation>
    </message>
    <message>
        <source>v0.5.0 </source>
        <translation>v0.5.0 </translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;a href=&quot;%1&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#007af4;&quot;&gt;Website&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;a href=&quot;%1&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#007af4;&quot;&gt;Website&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;</translation>
    </message>
</context>
<context>
    <name>ExtensionConfigDialog</name>
    <message>
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Local Edit Store Timer:</source>
        <translation>Local Edit Store Timer:</translation>
    </message>
    <message>
        <source>5</source>
        <translation>5</translation>
    </message>
    <message>
        <source>Theme:</source>
        <translation>Theme:</translation>
    </message>
    <message>
        <source>System</source>
        <translation>System</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>Dark</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>Light</translation>
    </message>
    <message>
        <source>Flat Dark</source>
        <translation>Flat Dark</translation>
    </message>
    <message>
        <source>   Crypt Status Choice:</source>
        <translation>Crypt Status Choice:</translation>
    </message>
    <message>
        <source>Use Remote Status</source>
        <translation>Use Remote Status</translation>
    </message>
    <message>
        <source>Use Local Status</source>
        <translation>Use Local Status</translation>
    </message>
    <message>
        <source>                         Git Path:</source>
        <translation>Git Path:</translation>
    </message>
    <message>
        <source>/usr/bin/git</source>
        <translation>/usr/bin/git</translation>
    </message>
    <message>
        <source>Use Custom Title:</source>
        <translation>Use Custom Title:</translation>
    </message>
    <message>
        <source>No</source>
        <translation>No</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Language:</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>Chinese</translation>
    </message>
    <message>
        <source>Update:</source>
        <translation>Update:</translation>
    </message>
    <message>
        <source>Check</source>
        <translation>Check</translation>
    </message>
    <message>
        <source>Language Setting</source>
        <translation>Language Setting</translation>
    </message>
    <message>
        <source>Language setting will take effect after restart.</source>
        <translation>Language setting will take effect after restart.</translation>
    </message>
</context>
<context>
    <name>PasswdInputDlg</name>
    <message>
        <source>Input Passwd</source>
        <translation>Input Passwd</translation>
    </message>
    <message>
        <source>Passwd:</source>
        <translation>Passwd:</translation>
    </message>
</context>
<context>
    <name>RemoveCryptDlg</name>
    <message>
        <source>Confirm Crypt Removal</source>
        <translation>Confirm Crypt Removal</translation>
    </message>
    <message>
        <source>Are you sure you want to remove crypt configuration?</source>
        <translation>Are you sure you want to remove crypt configuration?</translation>
    </message>
    <message>
        <source>This operation will remove encryption settings from this repository.</source>
        <translation>This operation will remove encryption settings from this repository.</translation>
    </message>
</context>
<context>
    <name>UnlockDlg</name>
    <message>
        <source>Unlock</source>
        <translation>Unlock</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>your password</source>
        <translation>your password</translation>
    </message>
</context>
<context>
    <name>RemoteFolderEncryptFiletypeFilterDialog</name>
    <message>
        <source>Filter</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>Types</source>
        <translation>Types</translation>
    </message>
    <message>
        <source>All</source>
        <translation>All</translation>
    </message>
    <message>
        <source>Contain</source>
        <translation>Contain</translation>
    </message>
    <message>
        <source>Exclude</source>
        <translation>Exclude</translation>
    </message>
    <message>
        <source>FileTypes:</source>
        <translation>FileTypes:</translation>
    </message>
</context>
<context>
    <name>QDialogButtonBox2</name>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>RichIndicatorDlg</name>
    <message>
        <source>Voskmere</source>
        <translation>Voskmere</translation>
    </message>
    <message>
        <source>Processing...</source>
        <translation>Processing...</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>finished</source>
        <translation>finished</translation>
    </message>
    <message>
        <source>fail</source>
        <translation>fail</translation>
    </message>
    <message>
        <source>encrypt</source>
        <translation>encrypt</translation>
    </message>
    <message>
        <source>decrypt</source>
        <translation>decrypt</translation>
    </message>
    <message>
        <source>commit...</source>
        <translation>commit...</translation>
    </message>
    <message>
        <source>add...</source>
        <translation>add...</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>begin...</source>
        <translation>begin...</translation>
    </message>
    <message>
        <source>Init Crypt</source>
        <translation>Init Crypt</translation>
    </message>
    <message>
        <source>Init Crypt Finished!</source>
        <translation>Init Crypt Finished!</translation>
    </message>
    <message>
        <source>Passwd error</source>
        <translation>Passwd error</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>About</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Config</source>
        <translation>Config</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>Remove Crypt Configuration</source>
        <translation>Remove Crypt Configuration</translation>
    </message>
    <message>
        <source>Unlock!</source>
        <translation>Unlock!</translation>
    </message>
    <message>
        <source>Unlock OK!</source>
        <translation>Unlock OK!</translation>
    </message>
    <message>
        <source>Init Crypt</source>
        <translation>Init Crypt</translation>
    </message>
    <message>
        <source>Remote Encrypt</source>
        <translation>Remote Encrypt</translation>
    </message>
    <message>
        <source>Remote Decrypt</source>
        <translation>Remote Decrypt</translation>
    </message>
</context>
</TS>
