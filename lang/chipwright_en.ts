<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>chipwright::CChipwrightDlg</name>
    <message>
        <source>ファイル(&amp;F)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>デバイス(&amp;D)</source>
        <translation>&amp;Device</translation>
    </message>
    <message>
        <source>オプション(&amp;O)</source>
        <translation>&amp;Options</translation>
    </message>
    <message>
        <source>ヘルプ(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>読み込み(&amp;R)...</source>
        <translation>&amp;Open...</translation>
    </message>
    <message>
        <source>保存(&amp;S)...</source>
        <translation>&amp;Save...</translation>
    </message>
    <message>
        <source>終了(&amp;X)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>SPIデバイス(&amp;S)...</source>
        <translation>&amp;SPI Part...</translation>
    </message>
    <message>
        <source>I2Cデバイス(&amp;I)...</source>
        <translation>&amp;I2C Part...</translation>
    </message>
    <message>
        <source>設定(&amp;S)...</source>
        <translation>&amp;Settings...</translation>
    </message>
    <message>
        <source>バージョン情報(&amp;V)...</source>
        <translation>&amp;About...</translation>
    </message>
    <message>
        <source>デバイス情報</source>
        <translation>Part</translation>
    </message>
    <message>
        <source>メーカー:</source>
        <translation>Manufacturer:</translation>
    </message>
    <message>
        <source>型番:</source>
        <translation>Part:</translation>
    </message>
    <message>
        <source>メモリー容量:</source>
        <translation>Capacity:</translation>
    </message>
    <message>
        <source>ページサイズ:</source>
        <translation>Page size:</translation>
    </message>
    <message>
        <source>インターフェース:</source>
        <translation>Interface:</translation>
    </message>
    <message>
        <source>SPI命令セット:</source>
        <translation>SPI opcodes:</translation>
    </message>
    <message>
        <source>デバイスアドレス：</source>
        <translation>Device address:</translation>
    </message>
    <message>
        <source>消去命令セット:</source>
        <translation>Erase opcodes:</translation>
    </message>
    <message>
        <source>DUAL/QUAD:</source>
        <translation>DUAL/QUAD:</translation>
    </message>
    <message>
        <source>周波数:</source>
        <translation>Clock:</translation>
    </message>
    <message>
        <source>インターバル:</source>
        <translation>Interval:</translation>
    </message>
    <message>
        <source>電源電圧:</source>
        <translation>Supply voltage:</translation>
    </message>
    <message>
        <source>電源供給:</source>
        <translation>Supply:</translation>
    </message>
    <message>
        <source>モード:</source>
        <translation>Mode:</translation>
    </message>
    <message>
        <source>自動消去:</source>
        <translation>Auto erase:</translation>
    </message>
    <message>
        <source>消去コマンド:</source>
        <translation>Erase command:</translation>
    </message>
    <message>
        <source>ユニットID:</source>
        <translation>Unit ID:</translation>
    </message>
    <message>
        <source>読み出し</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>書き込み</source>
        <translation>Write</translation>
    </message>
    <message>
        <source>ベリファイ</source>
        <translation>Verify</translation>
    </message>
    <message>
        <source>消去</source>
        <translation>Erase</translation>
    </message>
    <message>
        <source>ダミーで実行する</source>
        <translation>Dry run</translation>
    </message>
    <message>
        <source>  残り %1</source>
        <translation>  %1 left</translation>
    </message>
    <message>
        <source>中止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>差分書き込み</source>
        <translation>Smart Write</translation>
    </message>
    <message>
        <source>ブランクチェック</source>
        <translation>Blank Check</translation>
    </message>
    <message>
        <source>書き込み後にベリファイする</source>
        <translation>Verify after writing</translation>
    </message>
    <message>
        <source>デバイスの識別(&amp;J)</source>
        <translation>Identify the &amp;Chip</translation>
    </message>
</context>
<context>
    <name>chipwright::CI2CCustomDlg</name>
    <message>
        <source>I2C EEPROM カスタム設定</source>
        <translation>Custom I2C EEPROM Parts</translation>
    </message>
    <message>
        <source>カスタム名:</source>
        <translation>Custom name:</translation>
    </message>
    <message>
        <source>容量:</source>
        <translation>Capacity:</translation>
    </message>
    <message>
        <source>ページサイズ:</source>
        <translation>Page size:</translation>
    </message>
    <message>
        <source>デバイスアドレス:</source>
        <translation>Device address:</translation>
    </message>
    <message>
        <source>アドレス指定:</source>
        <translation>Address type:</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>削除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>chipwright::CSPICustomDlg</name>
    <message>
        <source>SPI EEPROM カスタム設定</source>
        <translation>Custom SPI Parts</translation>
    </message>
    <message>
        <source>カスタム名:</source>
        <translation>Custom name:</translation>
    </message>
    <message>
        <source>容量:</source>
        <translation>Capacity:</translation>
    </message>
    <message>
        <source>ページサイズ:</source>
        <translation>Page size:</translation>
    </message>
    <message>
        <source>アドレス指定:</source>
        <translation>Address type:</translation>
    </message>
    <message>
        <source>インストラクション:</source>
        <translation>Opcodes:</translation>
    </message>
    <message>
        <source>INST</source>
        <translation>INST</translation>
    </message>
    <message>
        <source>SIZE</source>
        <translation>SIZE</translation>
    </message>
    <message>
        <source>(KB)</source>
        <translation>(KB)</translation>
    </message>
    <message>
        <source>DUMMY</source>
        <translation>DUMMY</translation>
    </message>
    <message>
        <source>Quad Enable方式:</source>
        <translation>Quad enable method:</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>Enable</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>Disable</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>削除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>書き込み方式</source>
        <translation>Write method</translation>
    </message>
    <message>
        <source>AAI ワードプログラム (ページサイズ 1)</source>
        <translation>AAI word program (page size 1)</translation>
    </message>
    <message>
        <source>WRSR の前に EWSR (50h)</source>
        <translation>EWSR (50h) before WRSR</translation>
    </message>
    <message>
        <source>電源投入時に BP ビットがセットされる</source>
        <translation>BP bits set at power-up</translation>
    </message>
    <message>
        <source>電源投入時にブロックがロックされる (98h で解除)</source>
        <translation>Blocks locked at power-up (98h unlocks)</translation>
    </message>
</context>
<context>
    <name>chipwright::CSectorEraseDlg</name>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>削除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>設定名:</source>
        <translation>Setting name:</translation>
    </message>
    <message>
        <source>セクタ設定</source>
        <translation>Sectors</translation>
    </message>
    <message>
        <source>セクタサイズ:</source>
        <translation>Sector size:</translation>
    </message>
    <message>
        <source>アドレス範囲:</source>
        <translation>Address range:</translation>
    </message>
</context>
<context>
    <name>chipwright::CSelDeviceDlg</name>
    <message>
        <source>型番の一部を入力して絞り込み</source>
        <translation>Type part of a part name to filter</translation>
    </message>
    <message>
        <source>絞り込み：</source>
        <translation>Filter:</translation>
    </message>
    <message>
        <source>メーカー：</source>
        <translation>Manufacturer:</translation>
    </message>
    <message>
        <source>型番：</source>
        <translation>Part:</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>chipwright::CTarvikSettingDlg</name>
    <message>
        <source>機器選択</source>
        <translation>Adapter</translation>
    </message>
    <message>
        <source>通信モード:</source>
        <translation>Bus mode:</translation>
    </message>
    <message>
        <source>書込み前に消去を実行する(自動消去)</source>
        <translation>Erase before writing (auto erase)</translation>
    </message>
    <message>
        <source>デバイス電源電圧</source>
        <translation>Supply voltage of the part</translation>
    </message>
    <message>
        <source>電源を供給する</source>
        <translation>Supply the part</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
</context>
</TS>
