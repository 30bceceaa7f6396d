#pragma once
#include <QObject>
class QuilmApp : public QObject
{
    Q_OBJECT
public:
    static int main(int argc, char *argv[]);
};
