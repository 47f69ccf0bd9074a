<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>tolvar::TTolvar</name>
    <message>
        <source> Tolvar - Панель версии 3.0. </source>
        <translation> Tolvar - Panel version 3.0. </translation>
    </message>
    <message>
        <source> Наименование группы индикаторов </source>
        <translation> Name of the indicator group </translation>
    </message>
    <message>
        <source>Число индикаторов : </source>
        <comment>normal</comment>
        <translation>Normal : </translation>
    </message>
    <message>
        <source>Число индикаторов : </source>
        <comment>warning</comment>
        <translation>Warning : </translation>
    </message>
    <message>
        <source>Число индикаторов : </source>
        <comment>alarm</comment>
        <translation>Alarm : </translation>
    </message>
    <message>
        <source>Выбран индикатор : </source>
        <translation>Selected bar : </translation>
    </message>
    <message>
        <source>Текущее значение : </source>
        <translation>Current value : </translation>
    </message>
    <message>
        <source>Отключить контроль</source>
        <translation>Control off</translation>
    </message>
    <message>
        <source>Контроль значений на индикаторах ОТКЛЮЧЕН</source>
        <translation>Control of the bar values is OFF</translation>
    </message>
    <message>
        <source>Пороговый контроль</source>
        <translation>Threshold control</translation>
    </message>
    <message>
        <source>ПОРОГОВЫЙ контроль значений на индикаторах</source>
        <translation>THRESHOLD control of the bar values</translation>
    </message>
    <message>
        <source>Допусковый контроль</source>
        <translation>Tolerance control</translation>
    </message>
    <message>
        <source>ДОПУСКОВЫЙ контроль значений на индикаторах</source>
        <translation>TOLERANCE control of the bar values</translation>
    </message>
    <message>
        <source>. Норма: </source>
        <translation>. Normal: </translation>
    </message>
    <message>
        <source>, предупреждение: </source>
        <translation>, warning: </translation>
    </message>
    <message>
        <source>, авария: </source>
        <translation>, alarm: </translation>
    </message>
    <message>
        <source>Выбран индикатор </source>
        <translation>Selected bar </translation>
    </message>
    <message>
        <source>Индикатор не выбран.</source>
        <translation>No bar selected.</translation>
    </message>
    <message>
        <source>Нет данных : </source>
        <translation>No data : </translation>
    </message>
    <message>
        <source>нет данных</source>
        <translation>no data</translation>
    </message>
    <message>
        <source> (недостоверно)</source>
        <translation> (uncertain)</translation>
    </message>
</context>
</TS>
