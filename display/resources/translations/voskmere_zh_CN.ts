<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en_US">
<context>
    <name>AboutDialog</name>
    <message>
        <source>About</source>
        <translation>关于</translation>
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
        <translation>配置</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;a href=&quot;%1&quot;&gt;&lt;span style=&quot; text-decoration: underline; color:#007af4;&quot;&gt;Website&lt;/span&gt;&lt;/a&gt;&lt;/p&gt;</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ExtensionConfigDialog</name>
    <message>
        <source>Settings</source>
        <translation>配置</translation>
    </message>
    <message>
        <source>Local Edit Store Timer:</source>
        <translation>加密同步定时器:</translation>
    </message>
    <message>
        <source>5</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Theme:</source>
        <translation>主题:</translation>
    </message>
    <message>
        <source>System</source>
        <translation>系统</translation>
    </message>
    <message>
        <source>Dark</source>
        <translation>黑色</translation>
    </message>
    <message>
        <source>Light</source>
        <translation>亮色</translation>
    </message>
    <message>
        <source>Flat Dark</source>
        <translation>黑色扁平</translation>
    </message>
    <message>
        <source>   Crypt Status Choice:</source>
        <translation>加密状态选择:</translation>
    </message>
    <message>
        <source>Use Remote Status</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use Local Status</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>                         Git Path:</source>
        <translation>Git 路径:</translation>
    </message>
    <message>
        <source>/usr/bin/git</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use Custom Title:</source>
        <translation>定制标题:</translation>
    </message>
    <message>
        <source>No</source>
        <translation>否</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>语言:</translation>
    </message>
    <message>
        <source>English</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>中文</translation>
    </message>
    <message>
        <source>Update:</source>
        <translation>升级:</translation>
    </message>
    <message>
        <source>Check</source>
        <translation>检测</translation>
    </message>
    <message>
        <source>Language Setting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Language setting will take effect after restart.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PasswdInputDlg</name>
    <message>
        <source>Input Passwd</source>
        <translation>输入密码</translation>
    </message>
    <message>
        <source>Passwd:</source>
        <translation>密码:</translation>
    </message>
</context>
<context>
    <name>RemoveCryptDlg</name>
    <message>
        <source>Confirm Crypt Removal</source>
        <translation>确认删除</translation>
    </message>
    <message>
        <source>Are you sure you want to remove crypt configuration?</source>
        <translation>确定删除加密信息?</translation>
    </message>
    <message>
        <source>This operation will remove encryption settings from this repository.</source>
        <translation>这个操作将会清楚这个仓库的加密配置信息.</translation>
    </message>
</context>
<context>
    <name>UnlockDlg</name>
    <message>
        <source>Unlock</source>
        <translation>解锁</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>密码:</translation>
    </message>
    <message>
        <source>your password</source>
        <translation>您的密码</translation>
    </message>
</context>
<context>
    <name>RemoteFolderEncryptFiletypeFilterDialog</name>
    <message>
        <source>Filter</source>
        <translation>过滤器</translation>
    </message>
    <message>
        <source>Types</source>
        <translation>类型</translation>
    </message>
    <message>
        <source>All</source>
        <translation>全部</translation>
    </message>
    <message>
        <source>Contain</source>
        <translation>包含</translation>
    </message>
    <message>
        <source>Exclude</source>
        <translation>排除</translation>
    </message>
    <message>
        <source>FileTypes:</source>
        <translation>文件类型:</translation>
    </message>
</context>
<context>
    <name>QDialogButtonBox2</name>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
</context>
<context>
    <name>RichIndicatorDlg</name>
    <message>
        <source>Voskmere</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Processing...</source>
        <translation>处理中...</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>finished</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>fail</source>
        <translation>错误</translation>
    </message>
    <message>
        <source>encrypt</source>
        <translation>加密</translation>
    </message>
    <message>
        <source>decrypt</source>
        <translation>解密</translation>
    </message>
    <message>
        <source>commit...</source>
        <translation>提交...</translation>
    </message>
    <message>
        <source>add...</source>
        <translation>加入</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>begin...</source>
        <translation>开始...</translation>
    </message>
    <message>
        <source>Init Crypt</source>
        <translation>初始化</translation>
    </message>
    <message>
        <source>Init Crypt Finished!</source>
        <translation>初始化完成！</translation>
    </message>
    <message>
        <source>Passwd error</source>
        <translation>密码错误</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>Config</source>
        <translation>配置</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>过滤器</translation>
    </message>
    <message>
        <source>Remove Crypt Configuration</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unlock!</source>
        <translation>解锁！</translation>
    </message>
    <message>
        <source>Unlock OK!</source>
        <translation>解锁成功!</translation>
    </message>
    <message>
        <source>Init Crypt</source>
        <translation>初始化</translation>
    </message>
    <message>
        <source>Remote Encrypt</source>
        <translation>远程加密</translation>
    </message>
    <message>
        <source>Remote Decrypt</source>
        <translation>远程解密</translation>
    </message>
</context>
</TS>
