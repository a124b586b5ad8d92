MODEL > Small
ENDOG >
  y
  pi
EQUATION > e1
EQ > y = b*LAG(y) + c*LEAD(pi)
EQUATION > e2
EQ > pi = pi
END
